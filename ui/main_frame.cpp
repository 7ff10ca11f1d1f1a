#include "ui/main_frame.h"

#include "app/document.h"
#include "ui/dialogs.h"
#include "ui/input_view.h"
#include "ui/section_tree.h"
#include "ui/ui_context.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>

namespace ui {
CMyVornBDDoc* g_doc = nullptr;
CInputView* g_inputView = nullptr;
CMyVornBDView* g_leftView = nullptr;
CMainFrame* g_mainFrame = nullptr;
} // namespace ui

namespace {
constexpr const char* kSettingsOrganisation = "Local AppWizard-Generated Applications";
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
    QScreen* screen = QGuiApplication::primaryScreen();
    int width = screen != nullptr ? screen->geometry().width() : 1024;
    splitter_->setSizes({width / 4, (width / 4) * 3});
    setCentralWidget(splitter_);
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
    statusBar()->showMessage("Ready");
    connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& m) {
        if (m.isEmpty()) {
            statusBar()->showMessage("Ready");
        }
    });
    updateIndicators();
    setDocumentTitle("Untitled");
}

CMainFrame::~CMainFrame() {
    if (ui::g_mainFrame == this) {
        ui::g_mainFrame = nullptr;
    }
}

QAction* CMainFrame::action(const QString& objectName) const {
    return findChild<QAction*>(objectName);
}

void CMainFrame::createActions() {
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
    auto doc = [] { return ui::g_doc; };
    QAction* newAct =
        make("fileNew", "&New", QKeySequence("Ctrl+N"), "Create a new document\nNew", [doc] {
            if (doc()) {
                doc()->FileNew();
            }
        });
    QAction* openAct = make("fileOpen", "&Open...", QKeySequence("Ctrl+O"),
                            "Open an existing document\nOpen", [this, doc] {
                                if (doc() && doc()->FileOpen()) {
                                    addRecentFile(QString::fromStdString(doc()->pathName()));
                                }
                            });
    QAction* saveAct = make("fileSave", "&Save", QKeySequence("Ctrl+S"),
                            "Save the active document\nSave", [this, doc] {
                                if (doc() && doc()->OnFileSave()) {
                                    addRecentFile(QString::fromStdString(doc()->pathName()));
                                }
                            });
    QAction* saveAsAct = make("fileSaveAs", "Save &As...", QKeySequence(),
                              "Save the active document with a new name\nSave As", [this, doc] {
                                  if (doc() && doc()->OnFileSaveAs()) {
                                      addRecentFile(QString::fromStdString(doc()->pathName()));
                                  }
                              });
    QAction* bulkAct = make("fileBulkExport", "&Bulk Export...", QKeySequence("Ctrl+B"), "", [doc] {
        if (doc()) {
            doc()->OnBulkExport();
        }
    });
    QAction* defaultAct =
        make("fileDefaultExport", "&Default Export", QKeySequence("Ctrl+D"), "", [doc] {
            if (doc()) {
                doc()->OnDefaultExport();
            }
        });
    QAction* exitAct =
        make("appExit", "E&xit", QKeySequence(),
             "Quit the application; prompts to save documents\nExit", [this] { close(); });
    QAction* aboutAct =
        make("appAbout", "&About VornBD...", QKeySequence(),
             "Display program information, version number and copyright\nAbout", [this] {
                 CAboutDlg about(this);
                 about.exec();
             });
    QMenu* file = menuBar()->addMenu("&File");
    file->addAction(newAct);
    file->addAction(openAct);
    file->addAction(saveAct);
    file->addAction(saveAsAct);
    file->addSeparator();
    file->addAction(bulkAct);
    file->addAction(defaultAct);
    file->addSeparator();
    file->addAction(exitAct);
    QMenu* help = menuBar()->addMenu("&Help");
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

    // F6 and Shift+F6 move between the panes.
    auto* nextPane = new QAction(this);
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
        auto* idle = new QAction(this);
        idle->setShortcut(QKeySequence(key));
        idle->setShortcutContext(Qt::WindowShortcut);
        addAction(idle);
    }
}

void CMainFrame::setDocumentTitle(const QString& title) {
    setWindowTitle(title + " - VornBD");
}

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
        e->ignore();
        return;
    }
    e->accept();
}

void CMainFrame::updateIndicators() {
    // Qt cannot read the lock keys on every platform: the indicators are shown dimmed.
    for (QLabel* l : {cap_, num_, scrl_}) {
        l->setEnabled(false);
    }
}
