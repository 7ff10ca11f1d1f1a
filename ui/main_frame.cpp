/*
 * Builds the main window: a splitter with the section tree on the left and the input form on the
 * right, the menus, the toolbar and the pane shortcuts, and a status bar showing the export folder
 * and the lock-key indicators. The window's parts and the document reach each other through the ui
 * globals defined here, and the frame points g_mainFrame at itself while it lives. Actions forward
 * to the document and, after a successful open or save, put the path first in a four-slot
 * recent-file list kept in QSettings. Whenever a temporary status message clears, the status bar
 * falls back to an idle message, which is set from the section shown or from the last bulk export.
 */
#include "ui/main_frame.h"

#include "app/document.h"
#include "port/user_interaction.h"
#include "schema/entry_table.h"
#include "ui/dialogs.h"
#include "ui/file_names.h"
#include "ui/find_setting.h"
#include "ui/input_view.h"
#include "ui/lock_keys.h"
#include "ui/qt_interaction.h"
#include "ui/section_tree.h"
#include "ui/ui_context.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFontInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QWindow>

namespace ui {
// Each global starts null. g_doc is read at every action trigger, so every handler that uses it
// checks it first.
CMyVornBDDoc* g_doc = nullptr;
CInputView* g_inputView = nullptr;
CMyVornBDView* g_leftView = nullptr;
CMainFrame* g_mainFrame = nullptr;
} // namespace ui

namespace {
// The organisation and application name together choose where QSettings keeps the recent-file
// list, so changing either one hides the entries already stored.
constexpr const char* kSettingsOrganisation = "Local AppWizard-Generated Applications";
// Both recentFiles and addRecentFile loop over exactly this many slots, named File1 to File4.
constexpr int kRecentFiles = 4;
} // namespace

CMainFrame::CMainFrame() {
    ui::g_mainFrame = this;
    setWindowIcon(vornIcon());
    splitter_ = new QSplitter(Qt::Horizontal, this);
    leftView_ = new CMyVornBDView(splitter_);
    inputView_ = new CInputView(splitter_);
    splitter_->addWidget(leftView_);
    splitter_->addWidget(inputView_);
    splitter_->setChildrenCollapsible(false);
    // The first split gives a quarter of the primary screen's width to the tree and three quarters
    // to the form; with no screen, 1024 gives 256 and 768. fitToScreen replaces these sizes.
    QScreen* screen = QGuiApplication::primaryScreen();
    int width = screen != nullptr ? screen->geometry().width() : 1024;
    splitter_->setSizes({width / 4, (width / 4) * 3});
    // Only the form pane grows or shrinks with the window; the tree keeps its width.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    setCentralWidget(splitter_);
    // The popup hands the chosen entry to goToSetting, which selects that entry's section and
    // focuses its row.
    findPopup_ = new vorn::FindSettingPopup(this);
    connect(findPopup_, &vorn::FindSettingPopup::chosen, this, &CMainFrame::goToSetting);
    // This must come after inputView_ and findPopup_ exist, because the Apply and Find actions
    // connect to them.
    createActions();
    cap_ = new QLabel("CAP", this);
    num_ = new QLabel("NUM", this);
    scrl_ = new QLabel("SCRL", this);
    for (QLabel* l : {cap_, num_, scrl_}) {
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        l->setAlignment(Qt::AlignCenter);
        l->setMinimumWidth(40);
        statusBar()->addPermanentWidget(l);
    }
    exportFolder_ = new QLabel(this);
    exportFolder_->setObjectName("exportFolder");
    exportFolder_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Inserted at index 0, so the export folder sits to the left of the three lock-key labels.
    statusBar()->insertPermanentWidget(0, exportFolder_);
    // Without a document the label stays empty until setExportFolder is called.
    if (ui::g_doc != nullptr) {
        setExportFolder(names::toQt(ui::g_doc->exportFolder()));
    }
    statusBar()->showMessage("Ready");
    // Status tips and other temporary messages clear the bar when they end. This puts the idle
    // message back instead of leaving the bar blank.
    connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& m) {
        if (m.isEmpty()) {
            statusBar()->showMessage(idleMessage_);
        }
    });
    // Index 0 counts as no section and shows Ready; any other index shows that section's path.
    connect(inputView_, &CInputView::sectionShown, this, [this](int index) {
        setIdleMessage(index > 0 ? vorn::sectionPath(index) : QStringLiteral("Ready"));
    });
    // The labels are set once here. Polling every 300 ms starts only if the state could be read
    // now, so where it cannot, the labels stay hidden and no timer runs.
    updateIndicators();
    if (vorn::readLockKeys()) {
        indicatorTimer_ = new QTimer(this);
        connect(indicatorTimer_, &QTimer::timeout, this, &CMainFrame::updateIndicators);
        indicatorTimer_->start(300);
    }
    // Start-up replaces this with the document's title once the command line has run.
    setDocumentTitle("Untitled");
}

CMainFrame::~CMainFrame() {
    // The global is cleared only if it still points here, so destroying an older frame cannot null
    // a newer one.
    if (ui::g_mainFrame == this) {
        ui::g_mainFrame = nullptr;
    }
}

// Looks an action up by the object name createActions gave it, such as fileNew or editApply; an
// unknown name gives null.
QAction* CMainFrame::action(const QString& objectName) const {
    return findChild<QAction*>(objectName);
}

void CMainFrame::createActions() {
    // The prompt holds the status tip and, after a newline, the tooltip; an empty key or prompt
    // leaves the shortcut or tips unset. For example, "Open an existing document\nOpen" gives the
    // status tip "Open an existing document" and the tooltip "Open".
    auto make = [this](const QString& name, const QString& text, const QKeySequence& key,
                       const QString& prompt, auto handler) {
        auto* a = new QAction(text, this);
        a->setObjectName(name);
        if (!key.isEmpty()) {
            a->setShortcut(key);
        }
        if (!prompt.isEmpty()) {
            QStringList parts = prompt.split('\n');
            a->setStatusTip(parts[0]);
            if (parts.size() > 1) {
                a->setToolTip(parts[1]);
            }
        }
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    // The document is fetched again at each trigger rather than captured once, so handlers see the
    // current g_doc and do nothing while it is null.
    auto doc = [] { return ui::g_doc; };
    QAction* newAct =
        make("fileNew", "&New", QKeySequence("Ctrl+N"), "Create a new document\nNew", [doc] {
            if (doc()) {
                doc()->FileNew();
            }
        });
    QAction* openAct = make("fileOpen", "&Open...", QKeySequence("Ctrl+O"),
                            "Open an existing document\nOpen", [this, doc] {
                                // Only an open that succeeds records the path in the recent files.
                                // Save and Save As below follow the same rule.
                                if (doc() && doc()->FileOpen()) {
                                    addRecentFile(names::toQt(doc()->pathName()));
                                }
                            });
    QAction* saveAct = make("fileSave", "&Save", QKeySequence("Ctrl+S"),
                            "Save the active document\nSave", [this, doc] {
                                if (doc() && doc()->OnFileSave()) {
                                    addRecentFile(names::toQt(doc()->pathName()));
                                }
                            });
    QAction* saveAsAct = make("fileSaveAs", "Save &As...", QKeySequence("Ctrl+Shift+S"),
                              "Save the active document with a new name\nSave As", [this, doc] {
                                  if (doc() && doc()->OnFileSaveAs()) {
                                      addRecentFile(names::toQt(doc()->pathName()));
                                  }
                              });
    QAction* bulkAct = make("fileBulkExport", "&Bulk Export...", QKeySequence("Ctrl+B"), "",
                            [this] { runBulkExport(); });
    QAction* defaultAct =
        make("fileDefaultExport", "&Default Export", QKeySequence("Ctrl+D"), "", [doc] {
            if (doc()) {
                doc()->OnDefaultExport();
            }
        });
    QAction* folderAct = make("fileExportFolder", "Export &Folder...", QKeySequence(),
                              "Choose the folder Default Export and Bulk Export write into\n"
                              "Export Folder",
                              [this, doc] {
                                  if (!doc()) {
                                      return;
                                  }
                                  // A cancelled dialog returns an empty string, and the folder
                                  // stays as it was.
                                  QString chosen = QFileDialog::getExistingDirectory(
                                      this, "Export Folder", names::toQt(doc()->exportFolder()));
                                  if (!chosen.isEmpty()) {
                                      setExportFolder(chosen);
                                  }
                              });
    QAction* findAct =
        make("editFind", "&Find Setting...", QKeySequence::Find,
             "Find a setting by its name\nFind Setting", [this] { findPopup_->open(); });
    // Applies only when the form has unapplied changes. The action starts disabled and afterwards
    // follows the form's applyEnabledChanged signal.
    QAction* applyAct = make("editApply", "&Apply", QKeySequence("Ctrl+Return"),
                             "Apply the changes of the form\nApply", [this] {
                                 if (inputView_->unappliedChanges) {
                                     inputView_->Apply();
                                 }
                             });
    applyAct->setEnabled(false);
    connect(inputView_, &CInputView::applyEnabledChanged, applyAct, &QAction::setEnabled);
    QAction* exitAct =
        make("appExit", "E&xit", QKeySequence("Ctrl+Q"),
             "Quit the application; prompts to save documents\nExit", [this] { close(); });
    QAction* aboutAct =
        make("appAbout", "&About VornBD...", QKeySequence(),
             "Display program information, version number and copyright\nAbout", [this] {
                 CAboutDlg about(this);
                 about.exec();
             });
    QAction* helpAct = make("helpContents", "&Contents", QKeySequence(Qt::Key_F1),
                            "Show how to use the window\nHelp", [this] {
                                // The help window is created on first use and reused after that.
                                // As a child of the frame, it lives as long as the frame does.
                                if (help_ == nullptr) {
                                    help_ = new CHelpWindow(this);
                                }
                                help_->show();
                                help_->raise();
                                help_->activateWindow();
                            });
    QMenu* file = menuBar()->addMenu("&File");
    file->addAction(newAct);
    file->addAction(openAct);
    file->addAction(saveAct);
    file->addAction(saveAsAct);
    file->addSeparator();
    file->addAction(bulkAct);
    file->addAction(defaultAct);
    file->addAction(folderAct);
    file->addSeparator();
    file->addAction(exitAct);
    QMenu* edit = menuBar()->addMenu("&Edit");
    edit->addAction(findAct);
    edit->addAction(applyAct);
    QMenu* help = menuBar()->addMenu("&Help");
    help->addAction(helpAct);
    help->addSeparator();
    help->addAction(aboutAct);

    QToolBar* bar = addToolBar("Standard");
    bar->setObjectName("toolbar");
    bar->setMovable(true);
    bar->setIconSize(QSize(16, 15));
    newAct->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
    openAct->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    saveAct->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    bar->addAction(newAct);
    bar->addAction(openAct);
    bar->addAction(saveAct);
    bar->addSeparator();
    applyAct->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    findAct->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    bar->addAction(applyAct); // reachable however far the form is scrolled
    bar->addAction(findAct);

    // F6 and Shift+F6 move between the panes.
    auto* nextPane = new QAction(this);
    // One action takes both keys; with only two panes, either direction swaps the focus between
    // tree and form.
    nextPane->setShortcuts({QKeySequence(Qt::Key_F6), QKeySequence(Qt::SHIFT | Qt::Key_F6)});
    connect(nextPane, &QAction::triggered, this, [this] {
        if (leftView_->GetTreeCtrl()->hasFocus()) {
            inputView_->setFocus();
        } else {
            leftView_->GetTreeCtrl()->setFocus();
        }
    });
    addAction(nextPane);
    // Keys of the accelerator table whose commands have no handler: they do nothing.
    for (const char* key :
         {"Ctrl+Ins", "Shift+Del", "Shift+Ins", "Alt+Backspace", "Ctrl+Z", "Ctrl+P", "Ctrl+M"}) {
        // No handler is connected, so triggering the key does nothing. It is held at window level,
        // so it works wherever focus is in the window.
        auto* idle = new QAction(this);
        idle->setShortcut(QKeySequence(key));
        idle->setShortcutContext(Qt::WindowShortcut);
        addAction(idle);
    }
}

// For example, "Untitled - VornBD" until a document has a name.
void CMainFrame::setDocumentTitle(const QString& title) {
    setWindowTitle(title + " - VornBD");
}

// Reads File1 to File4 in order and skips empty slots, so the list has at most four entries, the
// most recent first.
QStringList CMainFrame::recentFiles() const {
    QSettings settings(kSettingsOrganisation, "VornBD");
    QStringList files;
    for (int i = 1; i <= kRecentFiles; ++i) {
        QString f = settings.value(QString("Recent File List/File%1").arg(i)).toString();
        if (!f.isEmpty()) {
            files << f;
        }
    }
    return files;
}

// Removes any copy of the path, puts it first, and rewrites every slot, blanking those past the
// end of the list. For example, with A,B,C,D, adding C gives C,A,B,D, and adding E gives E,A,B,C,
// so D falls off.
void CMainFrame::addRecentFile(const QString& path) {
    if (path.isEmpty()) {
        return;
    }
    QStringList files = recentFiles();
    files.removeAll(path);
    files.prepend(path);
    QSettings settings(kSettingsOrganisation, "VornBD");
    for (int i = 1; i <= kRecentFiles; ++i) {
        settings.setValue(QString("Recent File List/File%1").arg(i),
                          i <= files.size() ? files[i - 1] : QString());
    }
}

void CMainFrame::closeEvent(QCloseEvent* e) {
    // The unapplied edits first, then the unsaved document.
    if (ui::g_doc != nullptr && !ui::g_doc->CanClose()) {
        // A refusal from CanClose keeps the window open.
        e->ignore();
        return;
    }
    e->accept();
}

void CMainFrame::updateIndicators() {
    // Shown only where the platform tells the lock keys' state; a key that is off is dimmed.
    std::optional<vorn::LockKeys> keys = vorn::readLockKeys();
    cap_->setVisible(keys.has_value());
    num_->setVisible(keys.has_value());
    scrl_->setVisible(keys.has_value());
    if (keys) {
        cap_->setEnabled(keys->caps);
        num_->setEnabled(keys->num);
        scrl_->setEnabled(keys->scroll);
    }
}

// Aims for 1100x760, shrunk to the available area minus the frame. Before the window is shown the
// frame is guessed as 16x40; after that it is measured. The window is then centred: on 1280x1000
// available it gets x (1280-1100-16)/2 = 82 and y (1000-760-40)/2 = 100.
void CMainFrame::fitToScreen() {
    QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    QSize want(1100, 760);
    if (screen != nullptr) {
        QRect avail = screen->availableGeometry();
        // Room for the window frame the window manager adds.
        QSize frame(16, 40);
        if (windowHandle() != nullptr && isVisible()) {
            frame = frameGeometry().size() - geometry().size();
        }
        want = want.boundedTo(avail.size() - frame);
        resize(want);
        move(avail.topLeft() + QPoint((avail.width() - want.width() - frame.width()) / 2,
                                      (avail.height() - want.height() - frame.height()) / 2));
        // A quarter of the screen; on a scaled screen or with a large font, where a quarter
        // holds far fewer characters, what the deepest section name needs (up to 40 % of the
        // window).
        int left = std::min(screen->geometry().width() / 4, want.width() / 2);
        if (screen->devicePixelRatio() > 1.0 || QFontInfo(QApplication::font()).pixelSize() > 14) {
            left = std::max(left, std::min(leftView_->widthForAllNames(), want.width() * 2 / 5));
        }
        // max(1, ...) keeps the form pane from being given no width.
        splitter_->setSizes({left, std::max(1, want.width() - left)});
    } else {
        resize(want);
    }
}

void CMainFrame::setExportFolder(const QString& folder) {
    // Stores the folder in the document when there is one; the label is updated either way, in
    // native separators.
    if (ui::g_doc != nullptr) {
        ui::g_doc->setExportFolder(names::fromQt(folder));
    }
    exportFolder_->setText("Export folder: " + QDir::toNativeSeparators(folder));
    exportFolder_->setToolTip(QDir::toNativeSeparators(folder));
}

// This is the text the status bar returns to after any temporary message.
void CMainFrame::setIdleMessage(const QString& text) {
    idleMessage_ = text;
    statusBar()->showMessage(text);
}

// Entry 0 and indices outside the entry table are refused. The section is the entry's parent in
// g_elementEntries, and its tree item is revealed and made current.
bool CMainFrame::goToSetting(int entry) {
    if (entry <= 0 || entry >= kEntryTableSize) {
        return false;
    }
    int section = g_elementEntries.entries[entry].parent;
    QTreeWidgetItem* item = leftView_->itemForEntry(section);
    if (item == nullptr) {
        return false;
    }
    for (QTreeWidgetItem* p = item->parent(); p != nullptr; p = p->parent()) {
        p->setExpanded(true);
    }
    CTreeCtrlEx* tree = leftView_->GetTreeCtrl();
    tree->setCurrentItem(item);
    tree->scrollToItem(item);
    // Making the item current is what switches the form. If the form then shows another section,
    // or the tree still has a revert pending, the switch did not happen.
    if (inputView_->sectionIndex != section || tree->revertPending()) {
        return false; // the user kept the unapplied changes
    }
    // Focuses the entry's row, or the form itself when the row cannot take the focus.
    if (inputView_->focusEntry(entry) == nullptr) {
        inputView_->setFocus();
    }
    return true;
}

void CMainFrame::runBulkExport() {
    if (ui::g_doc == nullptr) {
        return;
    }
    // The export runs with any interaction. Only the Qt one brackets it with beginBulkExport and
    // endBulkExport.
    auto* qt = dynamic_cast<QtUserInteraction*>(&userInteraction());
    if (qt != nullptr) {
        qt->beginBulkExport();
    }
    ui::g_doc->OnBulkExport();
    bool ran = qt != nullptr && qt->endBulkExport();
    // The summary appears only when endBulkExport reports that the export ran. For example, "3 of
    // 5 files written to" followed by the export folder.
    if (ran) {
        const BulkResult& r = ui::g_doc->lastBulkResult();
        setIdleMessage(QString("%1 of %2 files written to %3")
                           .arg(r.written)
                           .arg(r.rows)
                           .arg(QDir::toNativeSeparators(names::toQt(ui::g_doc->exportFolder()))));
    }
}
