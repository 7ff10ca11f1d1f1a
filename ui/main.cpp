// vornbd: the window. Start-up captures the start directory before anything can change it,
// moves to the user's own folder when the start folder has no working file (on request), and
// then runs the command line: no argument is New, a file argument is Open.
#include "app/document.h"
#include "app/startup.h"
#include "app/process.h"
#include "ui/file_names.h"
#include "ui/first_run.h"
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

constexpr const char* kUsage =
    "Usage: vornbd [FILE]\n"
    "Edits the configuration of Vorn wireless IP phones and writes their export files.\n"
    "\n"
    "  FILE       a configuration document to open (otherwise the working file VornCfg.xml\n"
    "             of the current folder is loaded)\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";

// --help and --version answer on stdout and end the program before any window or file.
bool answerInformationOption(int argc, char** argv, int* rc) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            *rc = std::printf("vornbd %s\n", VORNBD_VERSION) < 0 ? 1 : 0;
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            *rc = std::fputs(kUsage, stdout) < 0 ? 1 : 0;
            return true;
        }
    }
    return false;
}

std::filesystem::path installedWorkingFile() {
    QString dir = QCoreApplication::applicationDirPath();
    return std::filesystem::path(dir.toStdString()).parent_path() / "share" / "vornbd" /
           "VornCfg.xml";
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
    QtUserInteraction interaction;
    setUserInteraction(&interaction);

    // The start folder is settled before anything (error.txt first) is opened in it.
    const char* home = std::getenv("HOME");
    std::filesystem::path chosen = vorn::chooseStartFolder(
        start, home != nullptr ? std::filesystem::path(home) : std::filesystem::path(),
        installedWorkingFile(), interaction);
    std::filesystem::path original = start;
    if (chosen != start) {
        std::error_code ec;
        std::filesystem::current_path(chosen, ec);
        if (!ec) {
            start = chosen;
        }
    }
    std::vector<std::string> absoluteArgs; // a file named relative to where the user started
    absoluteArgs.reserve(static_cast<std::size_t>(argc));

    QString screenshot;
    int section = 0;
    std::vector<const char*> args = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
            screenshot = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--section") == 0 && i + 1 < argc) {
            section = std::atoi(argv[++i]);
        } else if (argv[i][0] != '-' && std::filesystem::path(argv[i]).is_relative() &&
                   start != original) {
            absoluteArgs.push_back((original / argv[i]).string());
            args.push_back(absoluteArgs.back().c_str());
        } else {
            args.push_back(argv[i]);
        }
    }

    static ConfigurationRecord record;
    CMyVornBDDoc doc(start, &record);
    ui::g_doc = &doc;
    CMainFrame frame;
    if (runStartupCommandLine(doc, static_cast<int>(args.size()), args.data()) != 0) {
        ui::g_doc = nullptr;
        setUserInteraction(nullptr);
        return 1;
    }
    frame.setDocumentTitle(names::toQt(doc.title()));
    frame.fitToScreen();
    frame.show();
    frame.leftView()->GetTreeCtrl()->setFocus(Qt::OtherFocusReason);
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
    int infoRc = 0;
    if (answerInformationOption(argc, argv, &infoRc)) {
        return infoRc;
    }
    vorn::hardenProcess();
    return vorn::runGuarded("vornbd", [&] { return runWindow(argc, argv); });
}
