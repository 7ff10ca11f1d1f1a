/*
 * Shows the settings form of one section of the element table in a scroll area and stores what the
 * user enters. ShowSection clears the previous form and, for a complex entry, BuildForm lays out
 * one row per simple child with a control from CreateInputControl, unit labels, two rules and an
 * Apply button. Edits call MarkUnapplied; Apply converts each control's text and stores it through
 * the field model, stopping at the first rejection. The focus methods walk inputObjects_ in form
 * order, and a FocusRing outlines controls that show no focus of their own.
 */
#include "ui/input_view.h"

#include "app/document.h"
#include "app/field_model.h"
#include "port/user_interaction.h"
#include "schema/entry_table.h"
#include "ui/controls.h"
#include "ui/latin1.h"
#include "ui/section_tree.h"
#include "ui/ui_context.h"

#include <QApplication>
#include <QFontInfo>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>

namespace {

constexpr int kFirstRowTop = 80;

// A decimal typed with the user's decimal comma ("7,5" where the locale writes so) in the
// point notation the record and the files use; any other text unchanged.
QString decimalInFileNotation(const QString& text) {
    QString trimmed = text.trimmed();
    // Only a text with exactly one comma and no point, under a locale whose decimal point is a
    // comma, is converted: "7,5" gives "7.5", while "1,234.5" and "1,2,3" come back as typed. Text
    // that still fails to parse, like "a,b", is also returned unchanged and untrimmed.
    if (QLocale().decimalPoint() != QStringLiteral(",") || trimmed.count(',') != 1 ||
        trimmed.contains('.')) {
        return text;
    }
    QString point = trimmed;
    point.replace(',', '.');
    bool ok = false;
    point.toDouble(&ok); // the C locale's reading: digits, sign, one point, exponent
    return ok ? point : text;
}

// A frame drawn around the focused list, address or Apply button, outside it: those controls
// show no focus of their own. It takes no clicks and covers nothing of the control.
class FocusRing : public QWidget {
  public:
    explicit FocusRing(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setObjectName("focusRing");
        hide();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The pen is centred on a rect inset by half its width, so the 2-pixel stroke lies wholly
        // inside the ring widget.
        p.setPen(QPen(palette().color(QPalette::Highlight), kWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRect(
            QRectF(rect()).adjusted(kWidth / 2.0, kWidth / 2.0, -kWidth / 2.0, -kWidth / 2.0));
    }

  public:
    static constexpr int kWidth = 2;
};

} // namespace

// Labels use bold Times New Roman at the application font's pixel size, at least 14. A label line
// height of 17 and a control line height of 15 give rowHeight max(20, 19, 21) = 21 and rowStep 30.
// Label width is the widest label plus 4, at least 150; controls start after a 20-pixel margin,
// the labels and 5 more pixels.
FormMetrics FormMetrics::measure(const QStringList& labels) {
    FormMetrics m;
    m.labelPixels = std::max(14, QFontInfo(QApplication::font()).pixelSize());
    QFont labelFont("Times New Roman");
    labelFont.setPixelSize(m.labelPixels);
    labelFont.setWeight(QFont::Bold);
    QFontMetrics lm(labelFont);
    QFontMetrics cm(QApplication::font());
    m.rowHeight = std::max({20, lm.height() + 2, cm.height() + 6});
    m.rowStep = m.rowHeight + 9;
    int widest = 0;
    for (const QString& l : labels) {
        widest = std::max(widest, lm.horizontalAdvance(l));
    }
    m.labelWidth = std::max(150, widest + 4);
    m.controlLeft = 20 + m.labelWidth + 5;
    m.displayHeight = std::max(15, cm.height());
    m.unitLeft = m.controlLeft + m.controlWidth + 10;
    m.unitHeight = std::max(17, lm.height() + 1);
    m.applyWidth = std::max(50, cm.horizontalAdvance("Apply") + 16);
    return m;
}

// The pixmap is 80x45 logical pixels at any ratio, so the 2x copy has the same layout with twice
// the pixels. drawArc takes sixteenths of a degree: three arcs of radius 8, 14 and 20 around (14,
// 30), each from 10 to 80 degrees.
QPixmap vornLogo(qreal pixelRatio) {
    QPixmap pm(QSize(80, 45) * pixelRatio);
    pm.setDevicePixelRatio(pixelRatio);
    pm.fill(QColor(64, 128, 128));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Three arcs of a wireless signal and the name.
    p.setPen(QPen(QColor(230, 245, 245), 3));
    for (int r = 8; r <= 20; r += 6) {
        p.drawArc(QRectF(14 - r, 30 - r, 2 * r, 2 * r), 10 * 16, 70 * 16);
    }
    p.setBrush(QColor(230, 245, 245));
    p.drawEllipse(QPointF(14, 30), 3, 3);
    QFont f("Sans Serif");
    f.setPixelSize(17);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(30, 6, 48, 34), Qt::AlignCenter, "Vorn");
    return pm;
}

// The scroll area does not resize its content widget, so ShowSection, ResetForm and resizeEvent
// set its size. The logo, title, rules, Apply button and focus ring are made once and kept for
// every section; ClearForm deletes only the per-section labels and controls.
CInputView::CInputView(QWidget* parent) : QScrollArea(parent) {
    ui::g_inputView = this;
    setWidgetResizable(false);
    setFrameShape(QFrame::NoFrame);
    content_ = new QWidget;
    content_->setAutoFillBackground(true);
    QPalette pal = content_->palette();
    pal.setColor(QPalette::Window, Qt::white);
    content_->setPalette(pal);
    setWidget(content_);
    setBackgroundRole(QPalette::Base);
    setAccessibleName("Settings");
    content_->setAccessibleName("Settings of the section");

    logoButton_ = new QPushButton(content_);
    logoButton_->setGeometry(10, 10, 80, 45);
    QIcon logo(vornLogo(1.0));
    logo.addPixmap(vornLogo(2.0)); // sharp on a screen scaled to 2x
    logoButton_->setIcon(logo);
    logoButton_->setIconSize(QSize(80, 45));
    logoButton_->setFlat(true);
    logoButton_->setFocusPolicy(Qt::NoFocus);

    titleLabel_ = new CVornStatic(content_, "ZolvoVornPhoneConfig");
    titleLabel_->SetForeColor(QColor(50, 100, 100));
    titleLabel_->SetFontHeight(18);

    topRule_ = new CVornStatic(content_);
    topRule_->setGeometry(10, 58, 435, 2);
    topRule_->SetBackColor(QColor(64, 128, 128));
    bottomRule_ = new CVornStatic(content_);
    bottomRule_->setGeometry(10, 58, 435, 2);
    bottomRule_->SetBackColor(QColor(64, 128, 128));
    bottomRule_->hide();

    applyButton_ = new CVornButton("Apply", content_);
    applyButton_->hide();
    focusRing_ = new FocusRing(content_);
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { placeFocusRing(now); });
    content_->resize(viewport()->size());
    placeTitle();
}

// The Apply button is checked first, then a combo box or address control that is or contains the
// focused widget, since an address holds four fields of its own. The ring is 3 pixels larger on
// each side, outside the control, and raised above it; any other focus hides it.
void CInputView::placeFocusRing(QWidget* focused) {
    if (focused != nullptr && focused == applyButton_) { // drawn like the default button else
        int gap = FocusRing::kWidth + 1;
        focusRing_->setGeometry(applyButton_->geometry().adjusted(-gap, -gap, gap, gap));
        focusRing_->show();
        focusRing_->raise();
        return;
    }
    for (const auto& o : inputObjects_) {
        QWidget* c = o->control;
        if (focused != nullptr && (c == focused || c->isAncestorOf(focused)) &&
            (qobject_cast<CVornComboBox*>(c) != nullptr ||
             qobject_cast<CVornIPAddress*>(c) != nullptr)) {
            int gap = FocusRing::kWidth + 1;
            focusRing_->setGeometry(c->geometry().adjusted(-gap, -gap, gap, gap));
            focusRing_->show();
            focusRing_->raise();
            return;
        }
    }
    focusRing_->hide();
}

CInputView::~CInputView() {
    if (ui::g_inputView == this) {
        ui::g_inputView = nullptr;
    }
}

// The title runs from x 190 to 10 pixels short of the right edge of a view at least 460 wide.
// Apply is moved here only while hidden, so the place BuildForm gives it is not overwritten.
void CInputView::placeTitle() {
    int w = std::max(viewport()->width(), 460);
    titleLabel_->setGeometry(190, 20, w - 10 - 190, 35);
    if (applyButton_->isHidden()) {
        applyButton_->setGeometry(w - 75, 70, 50, 20);
    }
}

void CInputView::resizeEvent(QResizeEvent* e) {
    QScrollArea::resizeEvent(e);
    // Both form sizes are zero only when no form was built, and only then does the content follow
    // the viewport.
    if (formWidth == 0 && formHeight == 0) {
        content_->resize(viewport()->size());
    }
    placeTitle();
}

void CInputView::ShowSection(int index, const QString& name) {
    ResetForm(name, index);
    sectionName = name;
    sectionIndex = index;
    content_->setAccessibleName("Settings of " + name);
    // Only a complex entry has a form; any other index leaves the cleared form under its title.
    if (index >= 0 && index < kEntryTableSize) {
        const ElementEntry& entry = g_elementEntries.entries[index];
        if (entry.element != nullptr && entry.element->dataType == eXML_DATA_TYPE_COMPLEX) {
            BuildForm(index);
        }
    }
    content_->resize(std::max(formWidth, 500), std::max(formHeight, viewport()->height()));
    content_->update();
    emit sectionShown(index);
}

// Clearing the flag and rebuilding from the record drops edits not yet applied.
void CInputView::ReloadSection() {
    unappliedChanges = false;
    ShowSection(sectionIndex, sectionName);
}

void CInputView::setApplyEnabled(bool enabled) {
    applyButton_->setEnabled(enabled);
    // The signal is true only when the button is both enabled and shown: a form without rows keeps
    // Apply hidden, so MarkUnapplied then reports false.
    emit applyEnabledChanged(enabled && applyButton_->isVisible());
}

void CInputView::ResetForm(const QString& title, int index) {
    (void)index;
    // Scrolling back to the origin and zeroing the form size precede the resize, so the next form
    // starts at the top left.
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    formWidth = 0;
    formHeight = 0;
    titleLabel_->setText(title);
    applyButton_->hide();
    setApplyEnabled(false);
    topRule_->hide();
    bottomRule_->hide();
    ClearForm();
    content_->resize(viewport()->size());
    placeTitle();
    content_->update();
}

// Always returns true. Two passes over the entries after s: the first collects the label texts to
// measure their widths, the second creates the rows. A row is an entry whose parent is s and that
// is not complex; both passes stop after simpleChildCount rows or at the table's end.
bool CInputView::BuildForm(int s) {
    if (s + 1 >= kEntryTableSize) {
        return true;
    }
    const ElementEntry& section = g_elementEntries.entries[s];
    auto isRow = [s](const ElementEntry& e) {
        return e.parent == s && e.element != nullptr &&
               e.element->dataType != eXML_DATA_TYPE_COMPLEX;
    };
    QStringList labelTexts;
    for (int k = s + 1, rows = 0; k < kEntryTableSize && rows < section.simpleChildCount; ++k) {
        if (isRow(g_elementEntries.entries[k])) {
            labelTexts << QString::fromLatin1(g_elementEntries.entries[k].displayName) + ":";
            ++rows;
        }
    }
    metrics_ = FormMetrics::measure(labelTexts);
    const FormMetrics& m = metrics_;
    int rowTop = kFirstRowTop;
    int rows = 0;
    for (int k = s + 1; k < kEntryTableSize && rows < section.simpleChildCount; ++k) {
        const ElementEntry& e = g_elementEntries.entries[k];
        if (!isRow(e)) {
            continue;
        }
        auto* label = new CVornStatic(content_, QString::fromLatin1(e.displayName) + ":");
        label->setGeometry(20, rowTop, m.labelWidth, m.rowHeight);
        label->SetFontHeight(m.labelPixels);
        label->SetFontWeight(700);
        label->show();
        labels_.push_back(label);
        // An entry with no field gets no control and stays out of inputObjects_, its label without
        // a buddy.
        if (auto object = CreateInputControl(k, rowTop)) {
            label->setBuddy(object->control);
            inputObjects_.push_back(std::move(object));
        }
        if (e.element->unit != nullptr && e.element->unit[0] != '\0') {
            auto* unit = new CVornStatic(content_, QString::fromLatin1(e.element->unit));
            unit->SetFontHeight(m.labelPixels);
            unit->SetFontWeight(700);
            unit->setGeometry(m.unitLeft, rowTop + 3,
                              std::max(45, unit->fontMetrics().horizontalAdvance(unit->text()) + 2),
                              m.unitHeight);
            unit->show();
            unitLabels_.push_back(unit);
        }
        rowTop += m.rowStep;
        ++rows;
    }
    // With no rows the rules and Apply stay hidden as ResetForm left them, and the form size stays
    // zero.
    if (rows == 0) {
        return true;
    }
    int ruleWidth = m.controlLeft + m.controlWidth - 10;
    // The bottom of the last row: with rowStep 30 and rowHeight 21, three rows leave rowTop at 170
    // and give 170 - 30 + 21 = 161; the lower rule sits 15 below it and Apply 32 below.
    int bottom = rowTop - m.rowStep + m.rowHeight;
    topRule_->setGeometry(10, 58, ruleWidth, 2);
    bottomRule_->setGeometry(10, bottom + 15, ruleWidth, 2);
    bottomRule_->show();
    applyButton_->setGeometry(m.controlLeft + m.controlWidth - 15 - m.applyWidth, bottom + 32,
                              m.applyWidth, m.rowHeight);
    applyButton_->show();
    setApplyEnabled(false);
    applyButton_->raise();
    topRule_->show();
    // The form's width leaves room for a vertical scroll bar, so no horizontal one appears.
    int widest = 0;
    for (const auto& o : inputObjects_) {
        widest = std::max(widest, o->control->geometry().right());
    }
    for (const CVornStatic* u : unitLabels_) {
        widest = std::max(widest, u->geometry().right());
    }
    formWidth =
        std::max(viewport()->width() - verticalScrollBar()->sizeHint().width(), widest + 10);
    formHeight = std::max(viewport()->height(), bottom + 32 + m.rowHeight);
    return true;
}

// Checks run in a fixed order: heading, not editable, secret, address, list, else a plain edit. A
// secret field therefore gets a password edit whatever its kind, and a field that is not editable
// is shown in clear even when secret.
std::unique_ptr<CInputObject> CInputView::CreateInputControl(int k, int rowTop) {
    auto object = std::make_unique<CInputObject>();
    const vorn::Field* field = vorn::fieldAtEntry(k);
    if (field == nullptr) {
        return nullptr; // a section
    }
    const FormMetrics& m = metrics_;
    QRect rect(m.controlLeft, rowTop, m.controlWidth, m.rowHeight);
    QWidget* control = nullptr;
    if (field->kind == vorn::FieldKind::Heading) {
        auto* heading = new CVornStatic(content_);
        heading->setGeometry(20, rowTop, m.controlLeft + m.controlWidth - 20, m.rowHeight);
        heading->SetBackColor(QColor(150, 200, 200));
        heading->SetFontHeight(m.labelPixels);
        heading->SetFontWeight(700);
        heading->LoadFromRecord(k);
        object->isHeading = true;
        control = heading;
    } else if (!field->editable) {
        auto* edit = new CVornEdit(content_);
        edit->setGeometry(m.controlLeft, rowTop, m.controlWidth, m.displayHeight);
        edit->setEnabled(false);
        edit->setFrame(false);
        edit->setAlignment(Qt::AlignCenter);
        edit->LoadFromRecord(k);
        edit->elementIndex = k;
        object->displayOnly = true;
        control = edit;
    } else if (field->secret) {
        auto* edit = new CVornEdit(content_);
        edit->setGeometry(rect);
        edit->setEchoMode(QLineEdit::Password);
        edit->LoadFromRecord(k);
        edit->elementIndex = k;
        control = edit;
    } else if (field->kind == vorn::FieldKind::Address) {
        auto* ip = new CVornIPAddress(content_);
        ip->setGeometry(rect);
        ip->LoadFromRecord(k);
        ip->elementIndex = k;
        control = ip;
    } else if (field->kind == vorn::FieldKind::List) {
        auto* combo = new CVornComboBox(content_, rect);
        combo->LoadFromRecord(k);
        combo->elementIndex = k;
        control = combo;
    } else {
        auto* edit = new CVornEdit(content_);
        edit->setGeometry(rect);
        edit->LoadFromRecord(k);
        edit->elementIndex = k;
        control = edit;
    }
    // What the field accepts, from the field model: its tooltip, and with its label what a
    // screen reader says of it.
    QString name = QString::fromLatin1(g_elementEntries.entries[k].displayName);
    // Headings get only an accessible name; other controls also get a tooltip and a description of
    // what they accept.
    if (!object->isHeading) {
        QString accepts = field->editable ? "Accepts " + latin1::toQt(field->allowedText()) + "."
                                          : QStringLiteral("Shown, not edited.");
        control->setToolTip(accepts);
        control->setAccessibleName(name);
        control->setAccessibleDescription(accepts);
        if (auto* ip = qobject_cast<CVornIPAddress*>(control)) {
            for (int i = 0; i < 4; ++i) {
                ip->field(i)->setAccessibleName(
                    QStringLiteral("%1, number %2 of 4").arg(name).arg(i + 1));
                ip->field(i)->setAccessibleDescription(accepts);
            }
        }
    } else {
        control->setAccessibleName(name);
    }
    control->show();
    object->elementIndex = k;
    object->control = control;
    return object;
}

void CInputView::ClearForm() {
    // The ring is hidden first so it never outlines a control about to be deleted; deleting each
    // widget also removes it from content_.
    focusRing_->hide();
    for (CVornStatic* l : labels_) {
        delete l;
    }
    for (CVornStatic* l : unitLabels_) {
        delete l;
    }
    for (auto& o : inputObjects_) {
        delete o->control;
    }
    labels_.clear();
    unitLabels_.clear();
    inputObjects_.clear();
}

void CInputView::MarkUnapplied() {
    setApplyEnabled(true);
    unappliedChanges = true;
}

bool CInputView::focusable(const CInputObject& o) const {
    return !o.isHeading && !o.displayOnly && o.control->isEnabled();
}

QWidget* CInputView::focusControl(QWidget* target) {
    if (target == nullptr) {
        return nullptr;
    }
    target->setFocus(Qt::TabFocusReason);
    scrollToRow(target);
    return target;
}

void CInputView::scrollToRow(QWidget* control) {
    // Up and down only: in a window narrower than the form the labels stay in view.
    int x = horizontalScrollBar()->value();
    // Margins are 10 pixels across and 60 up and down; the horizontal position is restored
    // afterwards.
    ensureWidgetVisible(control, 10, 60);
    horizontalScrollBar()->setValue(x);
}

QWidget* CInputView::focusFirst() {
    for (const auto& o : inputObjects_) {
        if (focusable(*o)) {
            return focusControl(o->control);
        }
    }
    return nullptr;
}

// Apply comes last in the cycle when shown and enabled; otherwise the last focusable row.
QWidget* CInputView::focusLast() {
    if (applyButton_->isVisible() && applyButton_->isEnabled()) {
        return focusControl(applyButton_);
    }
    for (auto it = inputObjects_.rbegin(); it != inputObjects_.rend(); ++it) {
        if (focusable(**it)) {
            return focusControl((*it)->control);
        }
    }
    return nullptr;
}

// A row found but not focusable is only scrolled into view and null is returned; an entry not on
// the form also gives null.
QWidget* CInputView::focusEntry(int key) {
    for (const auto& o : inputObjects_) {
        if (o->elementIndex == key && o->control != nullptr) {
            if (!focusable(*o)) {
                scrollToRow(o->control);
                return nullptr;
            }
            return focusControl(o->control);
        }
    }
    return nullptr;
}

// A key of -1 searches from after the last row, and a key not on the form leaves no candidates.
// When no earlier row can take focus the section tree gets it with a Backtab reason; Apply is
// never a target here.
QWidget* CInputView::FocusPrevious(int key) {
    std::size_t end = inputObjects_.size(); // rows before `end` are candidates
    if (key != -1) {
        end = 0;
        for (std::size_t i = 0; i < inputObjects_.size(); ++i) {
            if (inputObjects_[i]->elementIndex == key) {
                end = i;
                break;
            }
        }
    }
    // Counts from end - 1 down to 0, and runs no iterations when end is 0.
    for (std::size_t i = end; i-- > 0;) {
        if (focusable(*inputObjects_[i])) {
            return focusControl(inputObjects_[i]->control);
        }
    }
    if (ui::g_leftView != nullptr) {
        QWidget* tree = ui::g_leftView->GetTreeCtrl();
        tree->setFocus(Qt::BacktabFocusReason);
        return tree;
    }
    return nullptr;
}

// A key of -1 starts at the first row; a key not on the form skips the rows and goes to Apply, or
// round to the first row.
QWidget* CInputView::FocusNext(int key) {
    QWidget* target = nullptr;
    std::size_t start = 0;
    bool found = key == -1;
    if (!found) {
        for (std::size_t i = 0; i < inputObjects_.size(); ++i) {
            if (inputObjects_[i]->elementIndex == key) {
                start = i + 1;
                found = true;
                break;
            }
        }
    }
    if (found) {
        for (std::size_t i = start; i < inputObjects_.size(); ++i) {
            const CInputObject& o = *inputObjects_[i];
            if (!o.isHeading && !o.displayOnly && o.control->isEnabled()) {
                target = o.control;
                break;
            }
        }
    }
    if (target == nullptr && applyButton_->isVisible() && applyButton_->isEnabled()) {
        target = applyButton_;
    }
    if (target == nullptr) {
        // A disabled "Apply" cannot hold the focus: the cycle goes round to the first row.
        for (const auto& o : inputObjects_) {
            if (!o->isHeading && !o->displayOnly && o->control->isEnabled()) {
                target = o->control;
                break;
            }
        }
    }
    if (target == nullptr) {
        return nullptr;
    }
    target->setFocus(Qt::TabFocusReason);
    // Bring the window into view: 60 pixels of margin downwards, its top upwards.
    QRect r(target->mapTo(content_, QPoint(0, 0)), target->size());
    int top = verticalScrollBar()->value();
    int visibleBottom = top + viewport()->height();
    // A target whose bottom is within 20 pixels of the visible bottom, or below it, is scrolled so
    // its bottom ends 60 pixels above: top 0, viewport 400 and bottom 390 give 0 + (390 - 400) +
    // 60 = 50.
    if (r.bottom() > visibleBottom - 20) {
        verticalScrollBar()->setValue(top + (r.bottom() - visibleBottom) + 60);
    } else if (r.top() < top) {
        verticalScrollBar()->setValue(std::max(0, r.top() - 10));
    }
    return target;
}

// The document is marked applied before any field is stored, whatever the outcome. Fields are
// stored in form order, and after the first rejection the loop ends, so later fields are not
// stored.
void CInputView::Apply() {
    if (ui::g_doc != nullptr) {
        ui::g_doc->MarkApplied();
    }
    bool ok = true;
    QWidget* failed = nullptr;
    for (const auto& object : inputObjects_) {
        if (!ok) {
            break;
        }
        const ElementEntry& entry = g_elementEntries.entries[object->elementIndex];
        const vorn::Field* field = vorn::fieldAtEntry(object->elementIndex);
        if (field == nullptr || entry.value == nullptr || object->displayOnly ||
            object->isHeading) {
            continue;
        }
        QString text;
        if (field->kind == vorn::FieldKind::Address) {
            auto* ip = static_cast<CVornIPAddress*>(object->control);
            if (!ip->isBlank()) {
                uint32_t a = ip->address();
                text = QString("%1.%2.%3.%4")
                           .arg(a >> 24)
                           .arg((a >> 16) & 0xFF)
                           .arg((a >> 8) & 0xFF)
                           .arg(a & 0xFF);
            }
        } else if (field->kind == vorn::FieldKind::List) {
            text = static_cast<CVornComboBox*>(object->control)->currentText();
        } else if (auto* edit = qobject_cast<QLineEdit*>(object->control)) {
            text = field->decimal ? decimalInFileNotation(edit->text()) : edit->text();
        }
        std::string message;
        vorn::Status stored =
            vorn::storeFieldText(*field, entry.value, latin1::fromQt(text), &message);
        if (!stored) {
            // The form shows its own message, word for word.
            userInteraction().showMessage(message, "", MsgButtons::Ok, MsgIcon::Error,
                                          MsgOwner::MainWindow);
            ok = false;
            failed = object->control;
        }
    }
    // On a rejection Apply stays enabled and unappliedChanges keeps its value.
    if (ok) {
        setApplyEnabled(false);
        unappliedChanges = false;
    } else if (failed != nullptr) {
        focusControl(failed); // the field the message was about
    }
}
