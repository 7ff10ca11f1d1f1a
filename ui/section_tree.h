// The left pane: the tree of sections built from the element entry table.
#pragma once

#include <QTreeWidget>
#include <QWidget>

class CTreeCtrlEx : public QTreeWidget {
    Q_OBJECT
  public:
    explicit CTreeCtrlEx(QWidget* parent);
    int currentEntryIndex = 0;
    // Called before the items are replaced: a pending re-selection is dropped.
    void itemsReplaced() { ++generation_; }
    bool revertPending() const { return pendingReverts_ > 0; }

  protected:
    bool event(QEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

  private:
    void OnSelChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void revertTo(QTreeWidgetItem* previous, int oldIndex);
    int generation_ = 0;
    int pendingReverts_ = 0;
};

class CMyVornBDView : public QWidget {
    Q_OBJECT
  public:
    explicit CMyVornBDView(QWidget* parent = nullptr);
    ~CMyVornBDView() override;

    void BuildSectionTree();
    void RefreshSectionTree();
    CTreeCtrlEx* GetTreeCtrl() const { return tree_; }
    // The tree item of an entry, for tests and the screenshot.
    QTreeWidgetItem* itemForEntry(int index) const;
    // The pane's width that shows every section name whole, expanded or not.
    int widthForAllNames();
    bool built = false;
    int entryCount = 0;

  protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    CTreeCtrlEx* tree_;
};

// Set while the tree re-selects the previous item after the user kept unapplied changes.
extern int g_revertMarker;
