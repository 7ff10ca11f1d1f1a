#include "ui/find_setting.h"

#include "app/field_model.h"
#include "schema/entry_table.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

namespace vorn {

namespace {

constexpr const char* kSeparator = " > ";

} // namespace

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
        std::size_t last = f.path.rfind('/');
        QString sections =
            QString::fromLatin1(f.path.substr(0, last).c_str()).replace("/", kSeparator);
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
    list_->setFocusPolicy(Qt::NoFocus); // the keys stay in the query line
    layout->addWidget(list_, 1);
    query_->installEventFilter(this);
    connect(query_, &QLineEdit::textChanged, this, &FindSettingPopup::refresh);
    connect(list_, &QListWidget::itemActivated, this, [this] { choose(); });
    connect(list_, &QListWidget::itemClicked, this, [this] { choose(); });
    hide();
}

void FindSettingPopup::place() {
    QWidget* p = parentWidget();
    int w = std::min(560, std::max(300, p->width() - 40));
    int h = std::min(360, std::max(160, p->height() - 80));
    setGeometry((p->width() - w) / 2, 50, w, h);
}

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

void FindSettingPopup::refresh() {
    matches_ = findSettings(query_->text());
    list_->clear();
    for (const SettingMatch& m : matches_) {
        list_->addItem(m.path);
    }
    if (!matches_.empty()) {
        list_->setCurrentRow(0);
    }
}

void FindSettingPopup::choose() {
    int row = list_->currentRow();
    if (row < 0 || row >= static_cast<int>(matches_.size())) {
        return;
    }
    int entry = matches_[static_cast<std::size_t>(row)].entry;
    hide();
    emit chosen(entry);
}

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
