#include "ui/section_tree.h"

#include "app/document.h"
#include "app/messages.h"
#include "port/user_interaction.h"
#include "schema/entry_table.h"
#include "ui/input_view.h"
#include "ui/ui_context.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>

#include <utility>
#include <vector>

int g_revertMarker = -1;

namespace {

void* insertSectionItem(void*, void* parentItem, const char* displayName, int entryIndex) {
    auto* parent = static_cast<QTreeWidgetItem*>(parentItem);
    QString name = QString::fromLatin1(displayName);
    auto* item = new QTreeWidgetItem(parent, QStringList(name));
    item->setToolTip(0, name); // a long name stays readable in a narrow pane
    item->setData(0, Qt::UserRole, entryIndex);
    return item;
}

// Draws a selection without the focus in the inactive colours.
class FocusShowingStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_ItemView_ChangeHighlightOnFocus) {
            return 1;
        }
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

int entryOf(QTreeWidgetItem* item) {
    if (item == nullptr) {
        return -1;
    }
    int found = -1;
    for (int i = 0; i < kEntryTableSize; ++i) {
        if (g_elementEntries.entries[i].treeItem == item) {
            found = i;
        }
    }
    return found;
}

} // namespace

CTreeCtrlEx::CTreeCtrlEx(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    // Long section names scroll rather than being cut short.
    setTextElideMode(Qt::ElideNone);
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    setRootIsDecorated(true);
    // The tree draws its lines: the classic style draws them dotted with the +/- boxes. Its
    // selection turns grey when the focus is elsewhere, so the keyboard's place shows.
    if (QStyle* lines = QStyleFactory::create("Windows")) {
        auto* style = new FocusShowingStyle(lines);
        style->setParent(this);
        setStyle(style);
    }
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setSelectionMode(QAbstractItemView::SingleSelection);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0xd4, 0xd4, 0xd4));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::black);
    setPalette(pal);
    QFont f("Times New Roman");
    f.setPointSize(14);
    setFont(f);
    connect(this, &QTreeWidget::currentItemChanged, this, &CTreeCtrlEx::OnSelChanged);
}

void CTreeCtrlEx::OnSelChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
    if (current == nullptr) {
        return; // the tree is being rebuilt
    }
    int oldIndex = entryOf(previous);
    int newIndex = entryOf(current);
    currentEntryIndex = newIndex;
    CInputView* form = ui::g_inputView;
    if (form != nullptr && form->unappliedChanges) {
        if (g_revertMarker != -1) {
            g_revertMarker = -1;
            return;
        }
        if (userInteraction().showMessage(msg::kUnapplied, msg::kWarningCaption, MsgButtons::YesNo,
                                          MsgIcon::Warning, MsgOwner::None) != MsgResult::Yes) {
            if (previous != nullptr) {
                // The re-selection waits until the view has finished the change in progress
                // (a mouse press selects after it makes the item current), so that the old
                // item ends up both current and highlighted.
                revertTo(previous, oldIndex);
            }
            return;
        }
        form->unappliedChanges = false;
    }
    if (g_revertMarker == -1 && form != nullptr) {
        form->ShowSection(newIndex, current->text(0));
    } else {
        g_revertMarker = -1;
    }
}

void CTreeCtrlEx::revertTo(QTreeWidgetItem* previous, int oldIndex) {
    ++pendingReverts_;
    int generation = generation_;
    QMetaObject::invokeMethod(
        this,
        [this, previous, oldIndex, generation] {
            --pendingReverts_;
            if (generation != generation_) {
                return; // the tree was rebuilt meanwhile: the item is gone
            }
            g_revertMarker = oldIndex < 0 ? 0 : oldIndex;
            setCurrentItem(previous);
            g_revertMarker = -1;
            currentEntryIndex = oldIndex;
            scrollToItem(previous);
        },
        Qt::QueuedConnection);
}

bool CTreeCtrlEx::event(QEvent* e) {
    // Tab and Shift+Tab move the focus into the form (its first row, or its last going
    // backwards) on the key press, with the modifiers of that press; a held key moves once.
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            e->accept();
            CInputView* form = ui::g_inputView;
            if (e->type() == QEvent::KeyPress && !key->isAutoRepeat() && form != nullptr) {
                if (key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier) != 0) {
                    if (form->focusLast() == nullptr) {
                        form->setFocus(Qt::BacktabFocusReason);
                    }
                } else if (form->focusFirst() == nullptr) {
                    form->setFocus(Qt::TabFocusReason);
                }
            }
            return true;
        }
    }
    return QTreeWidget::event(e);
}

void CTreeCtrlEx::keyReleaseEvent(QKeyEvent* e) {
    QTreeWidget::keyReleaseEvent(e);
    CInputView* form = ui::g_inputView;
    if (form == nullptr || e->isAutoRepeat()) {
        return;
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        form->setFocus(Qt::TabFocusReason);
    }
}

CMyVornBDView::CMyVornBDView(QWidget* parent) : QWidget(parent) {
    ui::g_leftView = this;
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    tree_ = new CTreeCtrlEx(this);
    tree_->setObjectName("sectionTree");
    tree_->setAccessibleName("Sections");
    tree_->setAccessibleDescription("The sections of the configuration; Tab moves into the "
                                    "selected section's settings");
}

CMyVornBDView::~CMyVornBDView() {
    if (ui::g_leftView == this) {
        ui::g_leftView = nullptr;
    }
}

void CMyVornBDView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    tree_->setGeometry(5, 10, width() - 5, height() - 8);
}

void CMyVornBDView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!built) {
        BuildSectionTree();
        built = true;
    }
}

void CMyVornBDView::BuildSectionTree() {
    QSignalBlocker block(tree_); // no selection changes while the items are replaced
    tree_->itemsReplaced();
    tree_->clear();
    auto* root = new QTreeWidgetItem(tree_, QStringList(kRootName));
    root->setData(0, Qt::UserRole, 0);
    ConfigurationRecord* record = ui::g_doc != nullptr ? ui::g_doc->record() : nullptr;
    buildEntryTable(g_elementEntries, kBuiltinSchema, record, &insertSectionItem, nullptr, root);
    entryCount = g_elementEntries.count;
    tree_->currentEntryIndex = 0;
    tree_->setFocus();
}

void CMyVornBDView::RefreshSectionTree() {
    if (!built) {
        return; // the first show builds the tree from the freshly loaded record
    }
    BuildSectionTree();
    if (ui::g_inputView != nullptr) {
        ui::g_inputView->ResetForm(kRootName, 0);
    }
}

QTreeWidgetItem* CMyVornBDView::itemForEntry(int index) const {
    if (index < 0 || index >= kEntryTableSize) {
        return nullptr;
    }
    return static_cast<QTreeWidgetItem*>(g_elementEntries.entries[index].treeItem);
}

int CMyVornBDView::widthForAllNames() {
    if (!built) { // asked before the first show: the tree is built now instead
        BuildSectionTree();
        built = true;
    }
    QFontMetrics fm(tree_->font());
    int widest = 0;
    std::vector<std::pair<QTreeWidgetItem*, int>> todo;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        todo.emplace_back(tree_->topLevelItem(i), 1);
    }
    while (!todo.empty()) {
        auto [item, depth] = todo.back();
        todo.pop_back();
        widest =
            std::max(widest, depth * tree_->indentation() + fm.horizontalAdvance(item->text(0)));
        for (int c = 0; c < item->childCount(); ++c) {
            todo.emplace_back(item->child(c), depth + 1);
        }
    }
    // The pane's margin, the tree's frame and item margins, and room for a scroll bar.
    return widest + 5 + 2 * tree_->frameWidth() + 12 +
           tree_->verticalScrollBar()->sizeHint().width();
}
