// vornbd: the window. Start-up captures the start directory before anything can change it,
// then runs the command line: no argument is New, a file argument is Open.
#include "app/document.h"
#include "app/process.h"
#include "app/startup.h"
#include "ui/input_view.h"
#include "ui/main_frame.h"
#include "ui/qt_interaction.h"
#include "ui/section_tree.h"
#include "ui/ui_context.h"

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Renders the window with one section selected into a PNG, then quits (for the README).
void scheduleScreenshot(CMainFrame& frame, const QString& file, int section) {
    QTimer::singleShot(200, &frame, [&frame, file, section] {
        if (QTreeWidgetItem* item = frame.leftView()->itemForEntry(section)) {
            QTreeWidget* tree = frame.leftView()->GetTreeCtrl();
            for (QTreeWidgetItem* p = item->parent(); p != nullptr; p = p->parent()) {
                p->setExpanded(true);
            }
            tree->setCurrentItem(item);
            tree->scrollToItem(item);
        }
        QTimer::singleShot(200, &frame, [&frame, file] {
            bool ok = frame.grab().save(file);
            QApplication::exit(ok ? 0 : 1);
        });
    });
}

// An exception may not cross Qt's event loop: out of memory or a thread that cannot start in an
// event handler ends the program here, with its one message.
class GuardedApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        struct Call {
            QObject* receiver;
            QEvent* event;
            bool handled = false;
        } call{receiver, event};
        if (vorn::runGuarded("vornbd", [this, &call] {
                call.handled = QApplication::notify(call.receiver, call.event);
                return 0;
            }) != 0) {
            std::_Exit(1);
        }
        return call.handled;
    }
};

int runWindow(int argc, char** argv) {
    std::filesystem::path start = captureStartDirectory();
    GuardedApplication app(argc, argv);
    QApplication::setApplicationName("VornBD");

    QString screenshot;
    int section = 0;
    std::vector<const char*> args = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
            screenshot = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--section") == 0 && i + 1 < argc) {
            section = std::atoi(argv[++i]);
        } else {
            args.push_back(argv[i]);
        }
    }

    QtUserInteraction interaction;
    setUserInteraction(&interaction);
    static ConfigurationRecord record;
    CMyVornBDDoc doc(start, &record);
    ui::g_doc = &doc;
    CMainFrame frame;
    if (runStartupCommandLine(doc, static_cast<int>(args.size()), args.data()) != 0) {
        ui::g_doc = nullptr;
        setUserInteraction(nullptr);
        return 1;
    }
    frame.setDocumentTitle(QString::fromLatin1(doc.title().c_str()));
    frame.resize(1100, 760);
    frame.show();
    if (!doc.errorLogProblem().empty()) {
        interaction.statusMessage(doc.errorLogProblem());
        std::fprintf(stderr, "vornbd: %s\n", doc.errorLogProblem().c_str());
    }
    if (!screenshot.isEmpty()) {
        scheduleScreenshot(frame, screenshot, section);
    }
    int rc = app.exec();
    ui::g_doc = nullptr;
    setUserInteraction(nullptr);
    return rc;
}

} // namespace

int main(int argc, char** argv) {
    vorn::hardenProcess();
    return vorn::runGuarded("vornbd", [&] { return runWindow(argc, argv); });
}
