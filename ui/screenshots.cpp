// vornbd-screenshots: renders the window's main states to PNG files in the folder given, for
// looking at them and for the README. Run offscreen in a folder holding VornCfg.xml.
#include "app/document.h"
#include "app/startup.h"
#include "schema/entry_table.h"
#include "schema/path.h"
#include "ui/controls.h"
#include "ui/dialogs.h"
#include "ui/find_setting.h"
#include "ui/input_view.h"
#include "ui/main_frame.h"
#include "ui/qt_interaction.h"
#include "ui/section_tree.h"
#include "ui/ui_context.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QSplitter>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

// Answers the file dialog of the bulk export and keeps every message from the screen.
class Scripted : public QtUserInteraction {
  public:
    // The CSV path handed to every open-file dialog; it must be set before the bulk export asks.
    std::string csv;
    MsgResult showMessage(const std::string&, const std::string&, MsgButtons buttons, MsgIcon,
                          MsgOwner) override {
        // Every Yes/No question is answered Yes and any other message Ok, so no box is shown and
        // warnings do not stop the run.
        return buttons == MsgButtons::YesNo ? MsgResult::Yes : MsgResult::Ok;
    }
    bool askOpenPath(const std::string&, std::string* path) override {
        *path = csv;
        return true;
    }
};

// Linear search by display name over entries that have an element; the first match wins and -1
// means no match.
int entryNamed(const char* name) {
    for (int i = 0; i < g_elementEntries.count; ++i) {
        const ElementEntry& e = g_elementEntries.entries[i];
        if (e.element != nullptr && std::strcmp(e.displayName, name) == 0) {
            return i;
        }
    }
    return -1;
}

// Five 30 ms waits let queued work, such as the tree's deferred re-selection and layout, finish
// before a grab.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QTest::qWait(30);
    }
}

bool save(QWidget* w, const QDir& dir, const char* name) {
    settle();
    QString file = dir.filePath(name);
    // grab renders the widget without it being on screen; the file's extension picks the image
    // format.
    bool ok = w->grab().save(file);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
    return ok;
}

// Writes the 32-bit value in host byte order at the element's offset in the record; an unknown
// path leaves the record unchanged.
void setAddress(const char* path, uint32_t a) {
    ElementLocation loc;
    if (findElementPath(kBuiltinSchema, path, &loc)) {
        std::memcpy(ui::g_doc->record()->bytes + loc.offset, &a, sizeof a);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::filesystem::path start = captureStartDirectory();
    QApplication app(argc, argv);
    // Exit code 2 means wrong usage, and 1 a folder that could not be made.
    if (argc < 2) {
        std::fprintf(stderr, "usage: vornbd-screenshots OUTPUT-FOLDER\n");
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(".")) {
        return 1;
    }
    // --font-size N: the application font at N points; --size WxH: the window's size.
    QSize windowSize(1024, 720);
    // Options come in pairs after the folder; i + 1 < argc ignores a trailing option without a
    // value, and an unknown option is skipped with its value.
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--font-size") == 0) {
            QFont f = QApplication::font();
            f.setPointSize(std::atoi(argv[i + 1]));
            QApplication::setFont(f);
        } else if (std::strcmp(argv[i], "--size") == 0) {
            // "800x600" gives 800 by 600; text not of that form keeps the default size.
            QStringList wh = QString::fromLatin1(argv[i + 1]).split('x');
            if (wh.size() == 2) {
                windowSize = QSize(wh[0].toInt(), wh[1].toInt());
            }
        }
    }
    Scripted interaction;
    // Installed before the document is built, so every message of loading and exporting goes to
    // Scripted.
    setUserInteraction(&interaction);
    static ConfigurationRecord record;
    CMyVornBDDoc doc(start, &record);
    ui::g_doc = &doc;
    CMainFrame frame;
    const char* args[] = {"vornbd"};
    // Only the program's name is passed, so the startup runs with no file arguments; a failure
    // ends with 1.
    if (runStartupCommandLine(doc, 1, args) != 0) {
        return 1;
    }
    frame.setDocumentTitle(QString::fromLatin1(doc.title().c_str()));
    frame.resize(windowSize);
    frame.show();
    if (windowSize == QSize(1024, 720)) {
        // The default size gets a fixed split: 280 + 744 = 1024.
        frame.splitter()->setSizes({280, 744});
    } else {
        // The window's own rule for a small, scaled or large-font screen.
        int left = std::max(windowSize.width() / 4, std::min(frame.leftView()->widthForAllNames(),
                                                             windowSize.width() * 2 / 5));
        frame.splitter()->setSizes({left, windowSize.width() - left});
    }
    settle();
    bool ok = true;
    CTreeCtrlEx* tree = frame.leftView()->GetTreeCtrl();
    // Ancestors are expanded so the item is visible; making it current changes the section and
    // shows its form.
    auto show = [&](int entry) {
        QTreeWidgetItem* item = frame.leftView()->itemForEntry(entry);
        for (QTreeWidgetItem* p = item->parent(); p != nullptr; p = p->parent()) {
            p->setExpanded(true);
        }
        tree->setCurrentItem(item);
        tree->scrollToItem(item);
    };
    show(entryNamed("WLANSettings"));
    ok = save(&frame, out, "wlan-settings.png") && ok;

    // Profile1's address fields are filled so the network form shows values rather than empty
    // fields.
    setAddress("ProfileSettings/Profile1/NetworkSettings/IPAddress", 0xC0A80A17);
    setAddress("ProfileSettings/Profile1/NetworkSettings/SubnetMask", 0xFFFFFF00);
    setAddress("ProfileSettings/Profile1/NetworkSettings/DefaultGateway", 0xC0A80A01);
    show(entryNamed("NetworkSettings"));
    ok = save(&frame, out, "network-settings.png") && ok;
    // The keyboard's place: a frame around the focused address.
    frame.activateWindow();
    if (QWidget* first = frame.inputView()->focusFirst()) {
        // Focus moves on from the form's first input object, so the frame appears around a later
        // address.
        frame.inputView()->FocusNext(frame.inputView()->inputObjects().front()->elementIndex);
        (void)first;
    }
    ok = save(&frame, out, "focus-frame.png") && ok;
    frame.leftView()->GetTreeCtrl()->setFocus();

    show(entryNamed("GChannel5"));
    ok = save(&frame, out, "gchannel.png") && ok;

    frame.findPopup()->open();
    // The query is typed into the open popup; Return then chooses the highlighted match.
    QTest::keyClicks(frame.findPopup()->queryEdit(), "gateway");
    ok = save(&frame, out, "find-setting.png") && ok;
    QTest::keyClick(frame.findPopup()->queryEdit(), Qt::Key_Return);
    ok = save(&frame, out, "find-chosen.png") && ok;

    CVornDialogPassword password(&frame, true);
    password.show();
    QTest::keyClicks(password.edit(), "secret");
    // The confirmation differs from the password only in the case of its last letter.
    QTest::keyClicks(password.confirmEdit(), "secreT");
    ok = save(&password, out, "password.png") && ok;
    password.hide();

    // A bulk export with refused rows and warnings (per-phone addresses), and its report.
    QString csv = QDir(QString::fromStdString(start.string())).filePath("phones.csv");
    {
        std::ofstream f(csv.toStdString());
        f << "MAC,Username,Password,ProfileSettings/Profile1/NetworkSettings/IPAddress\n";
        for (int i = 0; i < 18; ++i) {
            char mac[16];
            std::snprintf(mac, sizeof mac, "00146E0A1B%02X", i);
            f << (i % 3 == 1 ? std::string("00146E0A1B") : std::string(mac)) << ",user" << i
              << ",pw" << i << (i % 5 == 0 ? ",10.0.0." + std::to_string(i + 10) : "") << "\n";
        }
        f << "00:14:6E:0A:1B:FF,x,y,10.0.0\n";
    }
    interaction.csv = csv.toStdString();
    // The export writes into the start folder, next to phones.csv.
    frame.setExportFolder(QString::fromStdString(start.string()));
    doc.OnBulkExport();
    // The report is built again from lastBulkResult's counts, because Scripted swallowed the
    // report message.
    CBulkReportDialog report(&frame,
                             QString("%1 of %2 files were written.")
                                 .arg(doc.lastBulkResult().written)
                                 .arg(doc.lastBulkResult().rows),
                             doc.lastBulkResult());
    report.show();
    ok = save(&report, out, "bulk-report.png") && ok;
    report.hide();

    // The globals are cleared before the frame and document, locals of main, are destroyed.
    ui::g_doc = nullptr;
    setUserInteraction(nullptr);
    return ok ? 0 : 1;
}
