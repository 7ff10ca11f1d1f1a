#include "ui/controls.h"

#include "app/field_model.h"
#include "schema/entry_table.h"
#include "ui/input_view.h"
#include "ui/latin1.h"
#include "ui/ui_context.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include <charconv>
#include <cstring>

namespace {

template <typename T> T load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

QString fixed6(double v) {
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    return QString::fromLatin1(buf, res.ptr - buf);
}

// The stored text of a text element, at most its capacity minus the terminator.
QString storedText(const ElementEntry& e) {
    const char* p = reinterpret_cast<const char*>(e.value);
    int32_t cap = textCapacity(e.element);
    return latin1::toQt(p, strnlen(p, static_cast<std::size_t>(cap > 0 ? cap - 1 : 0)));
}

// The text an edit or label shows for a value; empty for a zero number. `isText` tells
// whether the value is text-shaped (a label puts a space before those).
QString loadText(const ElementEntry& e, bool* isText) {
    *isText = false;
    int32_t type = effectiveType(e.element);
    if (isDecimalType(type)) {
        double v = load<double>(e.value);
        return v == 0 ? QString() : fixed6(v);
    }
    switch (type) {
    case eXML_DATA_TYPE_INT:
    case eXML_DATA_TYPE_LONG: {
        int32_t v = load<int32_t>(e.value);
        return v == 0 ? QString() : QString::number(v);
    }
    case eXML_DATA_TYPE_BOOLEAN:
    case eXML_DATA_TYPE_BYTE: {
        int v = static_cast<signed char>(e.value[0]);
        return v == 0 ? QString() : QString::number(v);
    }
    case eXML_DATA_TYPE_SHORT: {
        int16_t v = load<int16_t>(e.value);
        return v == 0 ? QString() : QString::number(v);
    }
    case eXML_DATA_TYPE_USHORT:
    case eXML_DATA_TYPE_IPPORT: {
        uint16_t v = load<uint16_t>(e.value);
        return v == 0 ? QString() : QString::number(v);
    }
    default:
        *isText = true;
        return storedText(e);
    }
}

} // namespace

bool handleTabKey(QEvent* event, int elementIndex) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease &&
        event->type() != QEvent::ShortcutOverride) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab) {
        return false;
    }
    // The press moves, with the modifiers held at that press; a held key moves once.
    if (event->type() == QEvent::KeyPress && !key->isAutoRepeat() && ui::g_inputView != nullptr) {
        if (key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier) != 0) {
            ui::g_inputView->FocusPrevious(elementIndex);
        } else {
            ui::g_inputView->FocusNext(elementIndex);
        }
    }
    event->accept();
    return true;
}

// ---- CVornEdit

CVornEdit::CVornEdit(QWidget* parent) : QLineEdit(parent) {
    auto* validator = new latin1::Validator(this);
    // Typed or pasted characters the record cannot hold are refused, and the field says so.
    validator->noticed = [this](const QString& characters) {
        QToolTip::showText(mapToGlobal(QPoint(0, height())), latin1::refusedNote(characters), this,
                           QRect(), 8000);
    };
    setValidator(validator);
    connect(this, &QLineEdit::textEdited, this, [this] {
        if (!loading && ui::g_inputView != nullptr) {
            ui::g_inputView->MarkUnapplied();
        }
    });
}

void CVornEdit::LoadFromRecord(int k) {
    loading = true;
    const ElementEntry& e = g_elementEntries.entries[k];
    if (e.element != nullptr && e.value != nullptr) {
        bool isText = false;
        QString text = loadText(e, &isText);
        if (!text.isEmpty()) {
            setText(text);
            setCursorPosition(0);
        }
    }
    loading = false; // the user's first change is reported, even after an empty load
}

bool CVornEdit::event(QEvent* e) {
    return handleTabKey(e, elementIndex) || QLineEdit::event(e);
}

// ---- CVornComboBox

CVornComboBox::CVornComboBox(QWidget* parent, const QRect& creation)
    : QComboBox(parent), comboRect(creation) {
    setEditable(false);
    setGeometry(creation);
    setFocusPolicy(Qt::StrongFocus); // the wheel neither focuses nor changes an unfocused list
    connect(this, &QComboBox::activated, this, [] {
        if (ui::g_inputView != nullptr) {
            ui::g_inputView->MarkUnapplied();
        }
    });
}

void CVornComboBox::LoadFromRecord(int k) {
    QSignalBlocker block(this); // filling the list is not a user change
    clear();
    const ElementEntry& e = g_elementEntries.entries[k];
    const SchemaElement* el = e.element;
    int selection = 0;
    widestText = 0;
    totalHeight = 0;
    QFontMetrics fm(font());
    auto add = [&](const QString& text) {
        addItem(text);
        widestText = std::max(widestText, fm.horizontalAdvance(text));
        totalHeight += fm.height();
    };
    const vorn::Field* field = vorn::fieldAtEntry(k);
    if (el != nullptr && field != nullptr && field->kind == vorn::FieldKind::List) {
        bool numeric = !isTextType(field->type);
        QString currentText;
        int64_t currentNumber = 0;
        bool set = false;
        if (!numeric) {
            currentText = storedText(e);
            set = !currentText.isEmpty();
        } else {
            bool isText = false;
            currentText = loadText(e, &isText);
            currentNumber = currentText.isEmpty() ? 0 : currentText.toLongLong();
            set = currentNumber != 0;
        }
        bool matched = false;
        for (std::size_t i = 0; i < field->allowed.size(); ++i) {
            QString text = QString::fromLatin1(field->allowed[i].c_str());
            add(text);
            if (!matched &&
                (numeric ? set && text.toLongLong() == currentNumber : text == currentText)) {
                selection = static_cast<int>(i);
                matched = true;
            }
        }
        // A value read from a file that the list does not offer stays, as one extra item, so
        // that an Apply writes it back unchanged.
        if (!matched && set) {
            add(currentText);
            selection = count() - 1;
        }
    }
    if (widestText < 260) {
        widestText = 232;
    }
    if (totalHeight < 60) {
        totalHeight = 60;
    }
    comboRect = QRect(comboRect.left(), comboRect.top(), widestText + 30, totalHeight + 20);
    // The closed box keeps its row height; the open list shows every item.
    setGeometry(comboRect.left(), comboRect.top(), comboRect.width(), height());
    setMaxVisibleItems(std::max(1, count()));
    setCurrentIndex(count() > 0 ? selection : -1);
}

bool CVornComboBox::event(QEvent* e) {
    if (e->type() == QEvent::Wheel && !hasFocus()) {
        if (ui::g_inputView != nullptr) {
            ui::g_inputView->scrollByWheel(static_cast<QWheelEvent*>(e)); // the form scrolls
        }
        return true;
    }
    return handleTabKey(e, elementIndex) || QComboBox::event(e);
}

// ---- CVornIPAddress

namespace {

// Up to three digits. A whole dotted address pasted into an octet by any route (keys, the
// context menu, the middle button) fills the four octets instead; other dotted text is refused.
class OctetValidator : public QValidator {
  public:
    OctetValidator(CVornIPAddress* address, QObject* parent)
        : QValidator(parent), address_(address) {}
    State validate(QString& input, int&) const override {
        static const QRegularExpression digits("[0-9]{0,3}");
        if (digits
                .match(input, 0, QRegularExpression::NormalMatch,
                       QRegularExpression::AnchorAtOffsetMatchOption)
                .capturedLength() == input.size()) {
            return Acceptable;
        }
        if (input.contains('.')) {
            QClipboard* clipboard = QGuiApplication::clipboard();
            for (QClipboard::Mode mode : {QClipboard::Clipboard, QClipboard::Selection}) {
                QString pasted = clipboard->text(mode).trimmed();
                IpOctets ignored{};
                // A dot is never typed into an octet (it moves to the next one): dotted input
                // was pasted or dropped, cut to the octet's three characters.
                if (vorn::parseAddressText(pasted.toStdString(), &ignored)) {
                    QPointer<CVornIPAddress> address = address_;
                    QTimer::singleShot(0, address_, [address, pasted] {
                        if (address) {
                            address->pasteAddress(pasted);
                        }
                    });
                    break;
                }
            }
        }
        return Invalid;
    }

  private:
    CVornIPAddress* address_;
};

} // namespace

CVornIPAddress::CVornIPAddress(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    // The fields stay inside the frame, which is drawn whole around them.
    layout->setContentsMargins(2, 1, 2, 1);
    layout->setSpacing(0);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    for (int i = 0; i < 4; ++i) {
        auto* f = new QLineEdit(this);
        f->setValidator(new OctetValidator(this, f));
        f->setMaxLength(3);
        f->setAlignment(Qt::AlignCenter);
        f->setFrame(false);
        f->installEventFilter(this);
        fields_[static_cast<std::size_t>(i)] = f;
        layout->addWidget(f, 1);
        if (i < 3) {
            auto* dot = new QLabel(".", this);
            dot->setAlignment(Qt::AlignCenter);
            layout->addWidget(dot);
        }
        connect(f, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            QLineEdit* field = fields_[static_cast<std::size_t>(i)];
            // An octet holds 0 to 255: a larger number becomes 255, and the user is told. The
            // focus stays, so that the note stays until the user's next key or click.
            bool clamped = text.toInt() > 255;
            if (clamped) {
                QToolTip::showText(field->mapToGlobal(QPoint(0, field->height())),
                                   text + " is not a valid entry. Please specify a value "
                                          "between 0 and 255.",
                                   field, QRect(), 60000);
                field->setText("255");
            }
            if (!loading && ui::g_inputView != nullptr) {
                ui::g_inputView->MarkUnapplied();
            }
            // A full field moves on to the next one, as the address control does.
            if (!clamped && field->text().size() == 3 && i < 3) {
                fields_[static_cast<std::size_t>(i + 1)]->setFocus();
                fields_[static_cast<std::size_t>(i + 1)]->selectAll();
            }
        });
    }
    setAttribute(Qt::WA_StyledBackground, true); // so that the style sheet draws the frame
    setStyleSheet("CVornIPAddress { border: 1px solid #a0a0a0; border-radius: 2px; "
                  "background: white; }");
}

void CVornIPAddress::LoadFromRecord(int k) {
    loading = true;
    const ElementEntry& e = g_elementEntries.entries[k];
    uint32_t a = 0;
    if (e.value != nullptr) {
        std::memcpy(&a, e.value, sizeof a);
    }
    if (a != 0) {
        setAddress(a);
    }
    loading = false;
}

void CVornIPAddress::setAddress(uint32_t a) {
    for (int i = 0; i < 4; ++i) {
        fields_[static_cast<std::size_t>(i)]->setText(QString::number((a >> (24 - 8 * i)) & 0xFF));
    }
}

bool CVornIPAddress::isBlank() const {
    for (const QLineEdit* f : fields_) {
        if (!f->text().isEmpty()) {
            return false;
        }
    }
    return true;
}

uint32_t CVornIPAddress::address() const {
    uint32_t a = 0;
    for (const QLineEdit* f : fields_) {
        a = (a << 8) | (static_cast<uint32_t>(f->text().toUInt()) & 0xFF);
    }
    return a;
}

bool CVornIPAddress::pasteAddress(const QString& text) {
    QStringList parts = text.trimmed().split('.');
    if (parts.size() != 4) {
        return false;
    }
    uint32_t a = 0;
    for (const QString& part : parts) {
        bool ok = false;
        uint value = part.toUInt(&ok);
        if (!ok || part.isEmpty() || part.size() > 3 || value > 255) {
            return false;
        }
        a = (a << 8) | value;
    }
    setAddress(a);
    if (!loading && ui::g_inputView != nullptr) {
        ui::g_inputView->MarkUnapplied();
    }
    fields_[3]->setFocus();
    fields_[3]->end(false);
    return true;
}

bool CVornIPAddress::eventFilter(QObject* watched, QEvent* e) {
    if (handleTabKey(e, elementIndex)) {
        return true;
    }
    if (e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        auto it = std::find(fields_.begin(), fields_.end(), watched);
        // A whole address pasted into any field fills all four.
        if (it != fields_.end() && key->matches(QKeySequence::Paste) &&
            pasteDotted(QGuiApplication::clipboard()->text())) {
            return true;
        }
        // Backspace in an empty field steps back to the end of the previous one.
        if (it != fields_.end() && it != fields_.begin() && key->key() == Qt::Key_Backspace &&
            (*it)->text().isEmpty()) {
            (*(it - 1))->setFocus(Qt::OtherFocusReason);
            (*(it - 1))->end(false);
            return true;
        }
        if (it != fields_.end() && key->text() == "." && it + 1 != fields_.end()) {
            (*(it + 1))->setFocus();
            (*(it + 1))->selectAll();
            return true;
        }
    }
    auto* field = qobject_cast<QLineEdit*>(watched);
    if (field == nullptr || std::find(fields_.begin(), fields_.end(), field) == fields_.end()) {
        return QWidget::eventFilter(watched, e);
    }
    // The context menu's Paste and the middle button paste an address the same way.
    if (e->type() == QEvent::ContextMenu) {
        QMenu* menu = field->createStandardContextMenu();
        for (QAction* a : menu->actions()) {
            if (a->objectName() == QLatin1String("edit-paste") ||
                a->text().startsWith(QLineEdit::tr("&Paste"))) {
                disconnect(a, &QAction::triggered, nullptr, nullptr);
                connect(a, &QAction::triggered, field, [this, field] {
                    if (!pasteDotted(QGuiApplication::clipboard()->text())) {
                        field->paste();
                    }
                });
            }
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(static_cast<QContextMenuEvent*>(e)->globalPos());
        return true;
    }
    if (e->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(e)->button() == Qt::MiddleButton &&
        QGuiApplication::clipboard()->supportsSelection() &&
        pasteDotted(QGuiApplication::clipboard()->text(QClipboard::Selection))) {
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

bool CVornIPAddress::pasteDotted(const QString& text) {
    // Dotted text that is no address is not pasted piecemeal into one field.
    return pasteAddress(text) || text.contains('.');
}

void CVornIPAddress::focusInEvent(QFocusEvent*) {
    fields_[0]->setFocus();
}

// ---- CVornStatic

CVornStatic::CVornStatic(QWidget* parent, const QString& text) : QLabel(text, parent) {
    textColor = palette().color(QPalette::WindowText);
    backColor = Qt::white;
    QFont f("Times New Roman");
    f.setWeight(QFont::Weight(500));
    setFont(f);
    applyColors();
}

void CVornStatic::applyColors() {
    setStyleSheet(QString("CVornStatic { color: %1; background-color: %2; }")
                      .arg(textColor.name(), backColor.name()));
}

void CVornStatic::LoadFromRecord(int k) {
    const ElementEntry& e = g_elementEntries.entries[k];
    if (e.element == nullptr || e.value == nullptr) {
        return;
    }
    bool isText = false;
    QString text = loadText(e, &isText);
    if (!text.isEmpty() || isText) {
        setText(isText ? " " + text : text);
    }
}

void CVornStatic::SetFontHeight(int h) {
    QFont f = font();
    f.setPixelSize(h);
    setFont(f);
    update();
}

void CVornStatic::SetFontWeight(int w) {
    QFont f = font();
    f.setWeight(QFont::Weight(w));
    setFont(f);
    update();
}

void CVornStatic::SetBackColor(const QColor& c) {
    backColor = c;
    applyColors();
    update();
}

void CVornStatic::SetForeColor(const QColor& c) {
    textColor = c;
    applyColors();
    update();
}

// ---- CVornButton

CVornButton::CVornButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setDefault(true);
    connect(this, &QPushButton::clicked, this, [] {
        if (ui::g_inputView != nullptr) {
            ui::g_inputView->Apply();
        }
    });
}

bool CVornButton::event(QEvent* e) {
    return handleTabKey(e, -1) || QPushButton::event(e);
}
