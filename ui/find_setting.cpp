/*
 * Lets the user find a setting by typing part of its name or of a section name, then jump to it.
 * findSettings turns each field's slash-separated path into a " > "-joined path and puts matches
 * on the setting's own name ahead of matches only on a section. FindSettingPopup keeps matches_
 * and the list rows in the same order, so a row number indexes matches_ when choose emits chosen
 * with the entry. The query line keeps the keyboard focus, and an event filter on it moves through
 * the list, chooses and closes.
 */
#include "ui/find_setting.h"

#include "app/field_model.h"
#include "schema/entry_table.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <cstring>

namespace vorn {

namespace {

// refresh and place split a path at its last separator, so the setting's name is whatever follows
// the final " > ".
constexpr const char* kSeparator = " > ";
// Item data roles from Qt::UserRole upwards are free for application use; refresh stores the name
// and the sections under these two, and the delegate reads them back.
constexpr int kNameRole = Qt::UserRole;
constexpr int kSectionsRole = Qt::UserRole + 1;
constexpr int kPadding = 4;

// A match as two lines: the setting's name in bold, its sections below in a smaller, muted
// font, elided in the middle so that both ends of the path stay readable.
class MatchDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // sizeHint, paint and lines all take their fonts from these two helpers, so the height
    // measured for a row fits what is drawn in it.
    static QFont nameFont(const QFont& base) {
        QFont f = base;
        f.setBold(true);
        return f;
    }
    static QFont sectionsFont(const QFont& base) {
        QFont f = base;
        // pointSizeF is -1 for a font sized in pixels, and such a font falls back to 9 points; a
        // 10-point font becomes 9 points.
        f.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() * 0.9 : 9);
        return f;
    }
    // Shared by paint and FindSettingPopup::shownLines, so the popup reports exactly the text
    // drawn. Only the sections line is elided, to the width less both paddings and at least 1: a
    // 6-pixel row gives 6 - 8 = -2, raised to 1.
    static QStringList lines(const QFont& base, const QModelIndex& index, int width) {
        QString sections = index.data(kSectionsRole).toString();
        QFontMetrics fm(sectionsFont(base));
        return {index.data(kNameRole).toString(),
                fm.elidedText(sections, Qt::ElideMiddle, std::max(1, width - 2 * kPadding))};
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        QFontMetrics name(nameFont(option.font));
        QFontMetrics sections(sectionsFont(option.font));
        return {option.rect.width(), name.height() + sections.height() + 3 * kPadding};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        // The copy is filled from the index so the style draws the row's background, selection and
        // focus; its text is then cleared so the full path stored as display text is not drawn
        // under the two custom lines.
        initStyleOption(&opt, index);
        opt.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, p, widget);
        bool selected = (option.state & QStyle::State_Selected) != 0;
        QPalette::ColorGroup group =
            (option.state & QStyle::State_Active) != 0 ? QPalette::Active : QPalette::Inactive;
        QColor text =
            option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
        QColor muted = selected ? text : option.palette.color(group, QPalette::PlaceholderText);
        QStringList shown = lines(option.font, index, option.rect.width());
        QRect r = option.rect.adjusted(kPadding, kPadding, -kPadding, -kPadding);
        QFont nf = nameFont(option.font);
        p->save();
        p->setFont(nf);
        p->setPen(text);
        int nameHeight = QFontMetrics(nf).height();
        p->drawText(QRect(r.left(), r.top(), r.width(), nameHeight),
                    Qt::AlignLeft | Qt::AlignVCenter, shown[0]);
        p->setFont(sectionsFont(option.font));
        p->setPen(muted);
        p->drawText(QRect(r.left(), r.top() + nameHeight + kPadding, r.width(),
                          r.height() - nameHeight - kPadding),
                    Qt::AlignLeft | Qt::AlignVCenter, shown[1]);
        p->restore();
    }
};

} // namespace

// Climbs the parent links from section towards the root, prepending each display name so the
// result reads top-down: section 12 with parent 5 with parent 0 gives "name of 5 > name of 12".
// The root at index 0 is never included; the climb stops at an index outside the table or at an
// entry without a display name, and a section of 0 or less gives an empty string.
QString sectionPath(int section) {
    QStringList names;
    for (int i = section; i > 0 && i < kEntryTableSize; i = g_elementEntries.entries[i].parent) {
        const ElementEntry& e = g_elementEntries.entries[i];
        if (e.displayName == nullptr) {
            break;
        }
        names.prepend(QString::fromLatin1(e.displayName));
    }
    return names.join(kSeparator);
}

// An empty or whitespace-only query returns no matches; within each group the order of allFields
// is kept.
std::vector<SettingMatch> findSettings(const QString& query) {
    std::vector<SettingMatch> own;
    std::vector<SettingMatch> bySection;
    QString q = query.trimmed();
    if (q.isEmpty()) {
        return own;
    }
    // The field model lists the settings; the sections above each are its path's steps.
    for (const Field& f : allFields()) {
        if (f.section <= 0) {
            continue; // attributes of the root are on no section's form
        }
        QString name = QString::fromStdString(f.displayName);
        // The last path step is the setting itself: "Profile2/WLANSettings/SSID" gives the
        // sections "Profile2 > WLANSettings". With no '/', rfind gives npos and substr keeps the
        // whole path.
        std::size_t last = f.path.rfind('/');
        QString sections =
            QString::fromLatin1(f.path.substr(0, last).c_str()).replace("/", kSeparator);
        // The name is tested first, so a field matching both its name and a section goes into own.
        bool nameMatches = name.contains(q, Qt::CaseInsensitive);
        if (!nameMatches && !sections.contains(q, Qt::CaseInsensitive)) {
            continue;
        }
        SettingMatch m{f.entry, f.section, sections + kSeparator + name};
        (nameMatches ? own : bySection).push_back(std::move(m));
    }
    own.insert(own.end(), std::make_move_iterator(bySection.begin()),
               std::make_move_iterator(bySection.end()));
    return own;
}

// The popup is a child frame of the parent, hidden until open. The list takes no focus, so typed
// text and the navigation keys all reach the query line, where eventFilter handles them.
FindSettingPopup::FindSettingPopup(QWidget* parent) : QFrame(parent) {
    setObjectName("findSetting");
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(2);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* label = new QLabel("Find a setting (part of its name or of a section's name):", this);
    layout->addWidget(label);
    query_ = new QLineEdit(this);
    query_->setObjectName("findQuery");
    query_->setClearButtonEnabled(true);
    query_->setPlaceholderText("e.g. SSID, maxTx, gateway");
    label->setBuddy(query_);
    layout->addWidget(query_);
    list_ = new QListWidget(this);
    list_->setObjectName("findMatches");
    list_->setUniformItemSizes(true);
    list_->setItemDelegate(new MatchDelegate(list_));
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setFocusPolicy(Qt::NoFocus); // the keys stay in the query line
    layout->addWidget(list_, 1);
    query_->installEventFilter(this);
    connect(query_, &QLineEdit::textChanged, this, &FindSettingPopup::refresh);
    // Both signals call choose, which acts on the current row rather than on the item passed.
    connect(list_, &QListWidget::itemActivated, this, [this] { choose(); });
    connect(list_, &QListWidget::itemClicked, this, [this] { choose(); });
    hide();
}

// Width starts at 300 and grows to the widest sections part plus paddings, a scroll bar and 40,
// capped at the parent less 40 but never under 300 unless the parent is narrower. Height is the
// larger of 360 and half the parent, capped at the parent less 80 (160 at least). A 1000x800
// parent with want 520 gives w 520, h 400, at x 240, y 50.
void FindSettingPopup::place() {
    QWidget* p = parentWidget();
    // As wide as the longest path wants, within the window (which is within its screen).
    QFontMetrics fm(MatchDelegate::sectionsFont(list_->font()));
    int want = 300;
    for (const SettingMatch& m : matches_) {
        // Only the sections part is measured, as that is the line the delegate elides.
        want = std::max(want, fm.horizontalAdvance(m.path.left(m.path.lastIndexOf(kSeparator))));
    }
    want += 2 * kPadding + list_->verticalScrollBar()->sizeHint().width() + 40;
    int w = std::max(std::min(300, p->width()), std::min(want, p->width() - 40));
    int h = std::min(std::max(360, p->height() / 2), std::max(160, p->height() - 80));
    setGeometry((p->width() - w) / 2, std::min(50, std::max(0, p->height() - h)), w, h);
}

// The focus to return to is taken only on the first opening, so calling open while visible keeps
// the original; as a QPointer it turns null if that widget is deleted.
void FindSettingPopup::open() {
    if (!isVisible()) {
        returnFocus_ = QApplication::focusWidget();
    }
    place();
    show();
    raise();
    query_->setFocus(Qt::ShortcutFocusReason);
    query_->selectAll();
    refresh();
}

// The list is rebuilt in the order of matches_, keeping each row number a valid index into
// matches_.
void FindSettingPopup::refresh() {
    matches_ = findSettings(query_->text());
    list_->clear();
    for (const SettingMatch& m : matches_) {
        auto* item = new QListWidgetItem(m.path, list_);
        qsizetype cut = m.path.lastIndexOf(kSeparator);
        item->setData(kNameRole, m.path.mid(cut + static_cast<qsizetype>(std::strlen(kSeparator))));
        item->setData(kSectionsRole, m.path.left(cut));
        item->setToolTip(m.path);
    }
    if (isVisible()) {
        place();
    }
    if (!matches_.empty()) {
        list_->setCurrentRow(0);
    }
}

QStringList FindSettingPopup::shownLines(int row) const {
    QListWidgetItem* item = list_->item(row);
    if (item == nullptr) {
        return {};
    }
    QModelIndex index = list_->model()->index(row, 0);
    return MatchDelegate::lines(list_->font(), index, list_->viewport()->width());
}

// A row of -1, as on an empty list, is ignored. The popup hides before emitting, so it is already
// gone while directly connected receivers run.
void FindSettingPopup::choose() {
    int row = list_->currentRow();
    if (row < 0 || row >= static_cast<int>(matches_.size())) {
        return;
    }
    int entry = matches_[static_cast<std::size_t>(row)].entry;
    hide();
    emit chosen(entry);
}

// Handled keys return true so the line edit never sees them. Down on an empty list sets row min(0,
// -1) = -1; Up at row 0 stays at 0; the Page keys move ten rows within the same limits.
bool FindSettingPopup::eventFilter(QObject* watched, QEvent* e) {
    if (watched == query_ && e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        int row = list_->currentRow();
        int last = list_->count() - 1;
        switch (key->key()) {
        case Qt::Key_Down:
            list_->setCurrentRow(std::min(row + 1, last));
            return true;
        case Qt::Key_Up:
            list_->setCurrentRow(std::max(row - 1, 0));
            return true;
        case Qt::Key_PageDown:
            list_->setCurrentRow(std::min(row + 10, last));
            return true;
        case Qt::Key_PageUp:
            list_->setCurrentRow(std::max(row - 10, 0));
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            choose();
            return true;
        case Qt::Key_Escape:
            hide();
            if (returnFocus_ != nullptr) {
                returnFocus_->setFocus(Qt::OtherFocusReason); // back where the user was
            }
            return true;
        default:
            break;
        }
    }
    // Only a focus loss by mouse or Tab hides the popup; any other reason, such as the window
    // becoming inactive, leaves it open.
    if (watched == query_ && e->type() == QEvent::FocusOut && isVisible()) {
        auto* focus = static_cast<QFocusEvent*>(e);
        if (focus->reason() == Qt::MouseFocusReason || focus->reason() == Qt::TabFocusReason ||
            focus->reason() == Qt::BacktabFocusReason) {
            hide(); // the user went elsewhere
        }
    }
    return QFrame::eventFilter(watched, e);
}

} // namespace vorn
