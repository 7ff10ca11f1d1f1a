// The window, offscreen, with a scripted user answering every dialog.
#include "app/document.h"
#include "app/faults.h"
#include "app/files.h"
#include "app/startup.h"
#include "schema/entry_table.h"
#include "schema/path.h"
#include "store/cipher.h"
#include "store/transform.h"
#include "ui/controls.h"
#include "ui/dialogs.h"
#include "ui/file_names.h"
#include "ui/find_setting.h"
#include "ui/first_run.h"
#include "ui/input_view.h"
#include "ui/main_frame.h"
#include "ui/qt_interaction.h"
#include "ui/section_tree.h"
#include "ui/ui_context.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QStyleOptionComboBox>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QWheelEvent>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// One scripted dialog. It holds the text, caption, buttons and icon the window is expected to
// show, and the answer to give back.
struct Expected {
    std::string text;
    std::string caption;
    MsgButtons buttons;
    MsgIcon icon;
    MsgResult answer;
};

// The real window's interaction, with the dialogs answered from a script.
class ScriptedInteraction : public QtUserInteraction {
  public:
    // Every message is recorded in shown. With no script left, the message is logged as unexpected
    // and gets Ok for an Ok-only box, Cancel otherwise. On a mismatch, the scripted answer is
    // still returned, so the test runs on and cleanup reports the first entry in unexpected.
    MsgResult showMessage(const std::string& text, const std::string& caption, MsgButtons buttons,
                          MsgIcon icon, MsgOwner) override {
        shown.push_back(text);
        if (expected.empty()) {
            unexpected.push_back(text);
            return buttons == MsgButtons::Ok ? MsgResult::Ok : MsgResult::Cancel;
        }
        Expected e = expected.front();
        expected.pop_front();
        if (e.text != text || e.caption != caption || e.buttons != buttons || e.icon != icon) {
            unexpected.push_back(text + " (expected " + e.text + ")");
        }
        return e.answer;
    }
    // Records each purpose in order and hands out queued passwords front first. An empty queue
    // counts as unexpected and returns false, as if the user had cancelled.
    bool askPassword(PasswordPurpose purpose, std::string* password) override {
        purposes.push_back(purpose);
        if (passwords.empty()) {
            unexpected.push_back("password dialog");
            return false;
        }
        *password = passwords.front();
        passwords.pop_front();
        return true;
    }
    // The dialog's caption and filter are ignored; only the queued path matters.
    bool askOpenPath(const std::string&, std::string* path) override {
        return take(openPaths, path);
    }
    bool askSavePath(const std::string&, const std::string&, std::string* path) override {
        return take(savePaths, path);
    }
    // Scripted messages are matched strictly in the order they were queued, since showMessage
    // consumes from the front.
    void expect(std::string text, std::string caption, MsgButtons buttons, MsgIcon icon,
                MsgResult answer = MsgResult::Ok) {
        expected.push_back({std::move(text), std::move(caption), buttons, icon, answer});
    }
    // cleanup fails the test if unexpected is not empty or expected still holds entries.
    std::deque<Expected> expected;
    std::deque<std::string> passwords, openPaths, savePaths;
    std::vector<std::string> shown, unexpected;
    std::vector<PasswordPurpose> purposes;

  private:
    bool take(std::deque<std::string>& q, std::string* out) {
        if (q.empty()) {
            unexpected.push_back("file dialog");
            return false;
        }
        *out = q.front();
        q.pop_front();
        return true;
    }
};

const char* kUnapplied = "Changes have not been applied. Do you want to continue without apply?";

// Looks the path up in the built-in schema for its byte offset and copies sizeof(T) bytes out of
// the current document's record. memcpy avoids any alignment requirement on that offset. The path
// must exist in the schema.
template <typename T> T valueAt(const std::string& path) {
    ElementLocation loc;
    findElementPath(kBuiltinSchema, path, &loc);
    T v;
    std::memcpy(&v, ui::g_doc->record()->bytes + loc.offset, sizeof v);
    return v;
}

// Reads at most the element's size in bytes and stops at the first zero byte. A field filled to
// its end comes back whole, without needing a terminator.
std::string textAt(const std::string& path) {
    ElementLocation loc;
    findElementPath(kBuiltinSchema, path, &loc);
    const char* p = reinterpret_cast<const char*>(ui::g_doc->record()->bytes + loc.offset);
    return std::string(p, strnlen(p, static_cast<std::size_t>(loc.element->size)));
}

// Writes straight into the record, bypassing the form. Controls show the value only when a section
// is loaded after this call.
template <typename T> void setAt(const std::string& path, T value) {
    ElementLocation loc;
    findElementPath(kBuiltinSchema, path, &loc);
    std::memcpy(ui::g_doc->record()->bytes + loc.offset, &value, sizeof value);
}

// Types text key by key, any character (QTest's key clicks take ASCII only).
void typeText(QWidget* w, const QString& text) {
    // Key code 0 with the character as the event text lets any character reach the widget. Press
    // and release go through sendEvent, so each character is handled before the next is sent.
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

} // namespace

// Each private slot runs between init and cleanup, so every test gets a fresh folder, scripted
// interaction, document and window.
class UiTest : public QObject {
    Q_OBJECT

  private:
    fs::path dir_;
    std::unique_ptr<ScriptedInteraction> ui_;
    std::unique_ptr<CMyVornBDDoc> doc_;
    std::unique_ptr<CMainFrame> frame_;
    // A single record object, defined at file scope below, is handed to every document these tests
    // create.
    static ConfigurationRecord record_;

    CInputView* form() { return frame_->inputView(); }
    QTreeWidget* tree() { return frame_->leftView()->GetTreeCtrl(); }

    // The entry of the n-th section (in tree order) with this display name.
    int entryNamed(const char* name, int occurrence = 0) {
        for (int i = 0; i < g_elementEntries.count; ++i) {
            const ElementEntry& e = g_elementEntries.entries[i];
            if (e.element != nullptr && std::strcmp(e.displayName, name) == 0 &&
                occurrence-- == 0) {
                return i;
            }
        }
        return -1;
    }
    // Making the item current is what drives the window's section change, including any question
    // about unapplied changes. A failing QVERIFY here returns from this helper only, but the
    // failure is still recorded.
    void select(int index) {
        QTreeWidgetItem* item = frame_->leftView()->itemForEntry(index);
        QVERIFY(item != nullptr);
        tree()->setCurrentItem(item);
    }
    template <typename W> W* control(int row) {
        // Returns null when the row's control is of another type, which the tests use as a type
        // check. rowOf's -1 becomes a huge index here, and at() then throws.
        return qobject_cast<W*>(form()->inputObjects().at(static_cast<std::size_t>(row))->control);
    }
    // Returns the first form row whose entry has this display name, or -1 when none does.
    int rowOf(const char* displayName) {
        const auto& objects = form()->inputObjects();
        for (std::size_t i = 0; i < objects.size(); ++i) {
            if (std::strcmp(g_elementEntries.entries[objects[i]->elementIndex].displayName,
                            displayName) == 0) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    void startWindow() {
        // The document is built on the test folder and the shared record. ui::g_doc is set before
        // the frame exists, so no window code runs with it unset.
        doc_ = std::make_unique<CMyVornBDDoc>(dir_, &record_);
        ui::g_doc = doc_.get();
        frame_ = std::make_unique<CMainFrame>();
        const char* args[] = {"vornbd"};
        // Runs startup with only the program name as argument; it must return 0.
        QCOMPARE(runStartupCommandLine(*doc_, 1, args), 0);
        frame_->setDocumentTitle(QString::fromStdString(doc_->title()));
        frame_->resize(1000, 700);
        frame_->show();
        // Waiting for exposure and activating the window gives focus-based tests a window that can
        // hold the keyboard focus.
        QVERIFY(QTest::qWaitForWindowExposed(frame_.get()));
        frame_->activateWindow();
        QApplication::setActiveWindow(frame_.get());
    }

  private slots:
    void init() {
        char tmpl[] = "/tmp/vornbd-ui-XXXXXX";
        // mkdtemp replaces the XXXXXX in tmpl itself, so tmpl must be a writable array.
        dir_ = ::mkdtemp(tmpl);
        fs::copy_file(fs::path(VORNBD_SOURCE_DIR) / "data" / "VornCfg.xml", dir_ / "VornCfg.xml");
        setDebugLogStream(nullptr);
        ui_ = std::make_unique<ScriptedInteraction>();
        // The scripted interaction is installed before the window starts, so any dialog raised
        // during startup is answered from the script.
        setUserInteraction(ui_.get());
        startWindow();
    }
    void cleanup() {
        // The script's results are copied first, because ui_ is destroyed before the checks run.
        std::vector<std::string> unexpected = ui_->unexpected;
        std::size_t leftover = ui_->expected.size();
        // Teardown order: the frame goes before the document it shows, and the interaction is
        // unset before its object is freed. Leftover top-level widgets such as the help window or
        // dialogs are then closed.
        frame_.reset();
        ui::g_doc = nullptr;
        doc_.reset();
        setUserInteraction(nullptr);
        ui_.reset();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            w->close();
        }
        fs::remove_all(dir_);
        // Checks come last because a failed QVERIFY returns at once; the teardown above has
        // already run either way.
        QVERIFY2(unexpected.empty(), unexpected.empty() ? "" : unexpected.front().c_str());
        QCOMPARE(leftover, std::size_t{0});
    }

    void gchannelShowsTwoRows() {
        select(entryNamed("GChannel5"));
        QCOMPARE(form()->inputObjects().size(), std::size_t{2});
        QCOMPARE(form()->labels().at(0)->text(), QString("enabled:"));
        QCOMPARE(form()->labels().at(1)->text(), QString("maxTxPower:"));
        auto* enabled = control<CVornComboBox>(0);
        auto* power = control<CVornComboBox>(1);
        QVERIFY(enabled && power);
        QCOMPARE(enabled->count(), 2);
        QCOMPARE(enabled->itemText(0), QString("Yes"));
        QCOMPARE(enabled->itemText(1), QString("No"));
        QCOMPARE(power->count(), 16);
        QCOMPARE(power->itemText(0), QString("2"));
        QCOMPARE(power->itemText(15), QString("17"));
        QCOMPARE(power->currentText(), QString("17"));
        QCOMPARE(form()->unitLabels().size(), std::size_t{1});
        QCOMPARE(form()->unitLabels().at(0)->text(), QString("(dBm)"));
        // The unit label and Apply button are pinned to exact pixel positions, so any change to
        // the form's layout constants shows up here.
        QCOMPARE(form()->unitLabels().at(0)->geometry().topLeft(), QPoint(445, 80 + 29 + 3));
        QCOMPARE(form()->applyButton()->geometry(), QRect(370, 161, 50, 20));
        QVERIFY(!form()->applyButton()->isHidden());
        // A freshly loaded section shows Apply, but Apply stays disabled until something is
        // edited.
        QVERIFY(!form()->applyButton()->isEnabled());
        QCOMPARE(form()->titleLabel()->text(), QString("GChannel5"));
    }

    void titleOnlySections() {
        // Index 0 is the root entry. Each title-only section is checked right after a section with
        // rows, so an empty form proves the rows were removed, not just never built. This relies
        // on the entry before SSID being a section whose form has rows.
        for (int index : {0, entryNamed("ProfileSettings"), entryNamed("GPowerSettings"),
                          entryNamed("APowerSettings")}) {
            select(entryNamed("SSID") - 1); // any section with rows first
            select(index);
            QVERIFY(form()->inputObjects().empty());
            QVERIFY(form()->applyButton()->isHidden());
        }
    }

    void promptModeDisplayOnlyInOtherProfiles() {
        select(entryNamed("WLANSettings", 0));
        QVERIFY(control<CVornComboBox>(rowOf("PromptMode")) != nullptr);
        // Profiles 1 to 3 show PromptMode as a disabled edit reading "No", 15 pixels high. Only
        // profile 0 offers a list.
        for (int p = 1; p < 4; ++p) {
            select(entryNamed("WLANSettings", p));
            auto* edit = control<CVornEdit>(rowOf("PromptMode"));
            QVERIFY(edit != nullptr);
            QVERIFY(!edit->isEnabled());
            QCOMPARE(edit->text(), QString("No"));
            QCOMPARE(edit->height(), 15);
        }
    }

    void zeroNumberIsEmptyAndFirstKeystrokeEnablesApply() {
        // A stored 0 shows as an empty field, and loading it does not count as an edit.
        setAt<uint16_t>("TraceSettings/RemotePort", 0);
        select(entryNamed("TraceSettings"));
        auto* port = control<CVornEdit>(rowOf("RemotePort"));
        QVERIFY(port != nullptr);
        QCOMPARE(port->text(), QString());
        QVERIFY(!form()->applyButton()->isEnabled());
        QTest::keyClick(port, Qt::Key_5);
        QVERIFY(form()->applyButton()->isEnabled());
        QVERIFY(form()->unappliedChanges);
    }

    void loadsNeverMarkUnapplied() {
        for (const char* s :
             {"WLANSettings", "NetworkSettings", "AdvancedWLANSettings", "GChannel1", "AChannel161",
              "USBSettings", "TraceSettings", "WavelinkSettings", "Profile1"}) {
            select(entryNamed(s));
            QVERIFY2(!form()->unappliedChanges, s);
            QVERIFY2(!form()->applyButton()->isEnabled(), s);
        }
    }

    // Apply stores rows top to bottom and stops at the first refused row. NumberOfFiles and
    // RemoteAddress, above RemotePort, are stored. RemotePort 80 is refused and keeps 514.
    // KernelLevel, below it, keeps "Error". The form stays unapplied.
    void failingMiddleRowStoresTheRowsAbove() {
        select(entryNamed("TraceSettings"));
        auto* files = control<CVornComboBox>(rowOf("NumberOfFiles"));
        files->setCurrentText("5");
        // setCurrentText does not emit activated, which Qt sends only for a user's choice, so the
        // test emits it itself.
        emit files->activated(files->currentIndex());
        auto* address = control<CVornIPAddress>(rowOf("RemoteAddress"));
        address->setAddress(0x0A000009);
        auto* port = control<CVornEdit>(rowOf("RemotePort"));
        port->setText("80");
        auto* kernel = control<CVornComboBox>(rowOf("KernelLevel"));
        kernel->setCurrentText("Debug");
        ui_->expect("RemotePort is out of range!", "", MsgButtons::Ok, MsgIcon::Error);
        form()->Apply();
        QCOMPARE(valueAt<int32_t>("TraceSettings/NumberOfFiles"), 5);
        QCOMPARE(valueAt<uint32_t>("TraceSettings/RemoteAddress"), 0x0A000009u);
        QCOMPARE(valueAt<uint16_t>("TraceSettings/RemotePort"), uint16_t{514});
        QCOMPARE(textAt("TraceSettings/KernelLevel"), std::string("Error"));
        QVERIFY(form()->unappliedChanges);
        QVERIFY(form()->applyButton()->isEnabled());
    }

    // A first Apply marks the untitled document changed with a single star. A second Apply does
    // not add another. The document still has no path.
    void untitledMarkedOnce() {
        QCOMPARE(frame_->windowTitle(), QString("Untitled - VornBD"));
        select(entryNamed("USBSettings"));
        form()->Apply();
        QCOMPARE(frame_->windowTitle(), QString("Untitled* - VornBD"));
        form()->Apply();
        QCOMPARE(frame_->windowTitle(), QString("Untitled* - VornBD"));
        QCOMPARE(doc_->pathName(), std::string());
    }

    void treeQuestionNoThenYes() {
        int wlan = entryNamed("WLANSettings");
        select(wlan);
        auto* ssid = control<CVornEdit>(rowOf("SSID"));
        ssid->setFocus();
        // End moves the cursor past the stored text, so typing X appends to it.
        QTest::keyClick(ssid, Qt::Key_End);
        QTest::keyClicks(ssid, "X");
        QVERIFY(form()->unappliedChanges);
        ui_->expect(kUnapplied, "WARNING", MsgButtons::YesNo, MsgIcon::Warning, MsgResult::No);
        select(entryNamed("USBSettings"));
        // QTRY polls the event loop, so this passes even if the tree's return to the old item
        // happens after select returns.
        QTRY_COMPARE(tree()->currentItem(), frame_->leftView()->itemForEntry(wlan));
        QCOMPARE(form()->titleLabel()->text(), QString("WLANSettings"));
        // After No, the user's edit stays in the field and the question was asked only once.
        QCOMPARE(control<CVornEdit>(rowOf("SSID"))->text(), QString("VornVoiceX"));
        QCOMPARE(ui_->shown.size(), std::size_t{1}); // asked once
        ui_->expect(kUnapplied, "WARNING", MsgButtons::YesNo, MsgIcon::Warning, MsgResult::Yes);
        // After Yes, the edit is discarded: the new section shows, and the record still holds the
        // SSID it had before.
        select(entryNamed("USBSettings"));
        QCOMPARE(form()->titleLabel()->text(), QString("USBSettings"));
        QVERIFY(!form()->unappliedChanges);
        QCOMPARE(textAt("ProfileSettings/Profile1/WLANSettings/SSID"), std::string("VornVoice"));
    }

    void tabOrderSkipsHeadingsAndWraps() {
        select(entryNamed("WLANSettings"));
        // Maps the focus widget to its row's display name, also when focus sits inside a composite
        // control such as an address's field. The Apply button maps to "Apply", anything else to
        // "?".
        auto focusName = [&] {
            QWidget* f = QApplication::focusWidget();
            for (const auto& o : form()->inputObjects()) {
                if (o->control == f || (f != nullptr && o->control->isAncestorOf(f))) {
                    return QString::fromLatin1(
                        g_elementEntries.entries[o->elementIndex].displayName);
                }
            }
            return f == form()->applyButton() ? QString("Apply") : QString("?");
        };
        auto* auth = control<CVornComboBox>(rowOf("AuthenticationMode"));
        auth->setFocus();
        QTest::keyClick(auth, Qt::Key_Tab);
        QCOMPARE(focusName(), QString("Username")); // TitleText1 skipped
        // Apply joins the tab chain only once it is enabled. From the last row Tab then reaches
        // Apply, and from Apply it wraps to the first row.
        form()->MarkUnapplied();
        control<CVornEdit>(rowOf("WepKey4Value"))->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(focusName(), QString("Apply"));
        QTest::keyClick(form()->applyButton(), Qt::Key_Tab);
        QCOMPARE(focusName(), QString("SSID"));
        // An address control hands Tab on from any of its fields.
        form()->unappliedChanges = false;
        select(entryNamed("NetworkSettings"));
        auto* ip = control<CVornIPAddress>(rowOf("IPAddress"));
        ip->field(2)->setFocus();
        QTest::keyClick(ip->field(2), Qt::Key_Tab);
        QCOMPARE(focusName(), QString("SubnetMask"));
    }

    void comboSizesFollowMeasuredText() {
        select(entryNamed("WLANSettings"));
        for (const char* name : {"WLANMode", "AuthenticationMode", "WepKeysTxKey"}) {
            auto* combo = control<CVornComboBox>(rowOf(name));
            QFontMetrics fm(combo->font());
            int widest = 0;
            int total = 0;
            for (int i = 0; i < combo->count(); ++i) {
                widest = std::max(widest, fm.horizontalAdvance(combo->itemText(i)));
                total += fm.height();
            }
            // Expected width: the widest item, raised to 232 when under 260, plus 30. A widest
            // item of 120 gives 262, and one of 300 gives 330. Expected height: the summed item
            // heights, at least 60, plus 20. Three 15-pixel items give 45, raised to 60, so 80.
            int width = (widest < 260 ? 232 : widest) + 30;
            int height = std::max(total, 60) + 20;
            QCOMPARE(combo->comboRect, QRect(175, combo->comboRect.top(), width, height));
            QCOMPARE(combo->width(), width);
            // Every item is visible at once, so the popup never scrolls.
            QCOMPARE(combo->maxVisibleItems(), combo->count());
        }
    }

    void storedValueOutsideTheListSurvivesApply() {
        std::string text = fs::path(dir_ / "VornCfg.xml").string();
        std::ifstream in(text);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string xml = ss.str();
        std::size_t at = xml.find("<GChannel3 enabled=\"Yes\" maxTxPower=\"17\"/>");
        QVERIFY(at != std::string::npos);
        // 42 is the length of the searched tag. The replacement is the same length and sets
        // maxTxPower to 20.
        xml.replace(at, 42, "<GChannel3 enabled=\"Yes\" maxTxPower=\"20\"/>");
        std::ofstream((dir_ / "hot.xml").string()) << xml;
        // Opening the file asks for a password once; the script answers with an empty one.
        ui_->passwords.push_back("");
        QVERIFY(doc_->FileOpen((dir_ / "hot.xml").string()));
        select(entryNamed("GChannel3"));
        auto* power = control<CVornComboBox>(1);
        // A stored value outside the list adds one item: 17 instead of the 16 a fresh load shows.
        QCOMPARE(power->count(), 17);
        QCOMPARE(power->currentText(), QString("20"));
        auto* enabled = control<CVornComboBox>(0);
        enabled->setCurrentIndex(1);
        emit enabled->activated(1);
        form()->Apply();
        const std::string ch3 =
            "ProfileSettings/Profile1/WLANSettings/AdvancedWLANSettings/GPowerSettings/GChannel3/";
        // Applying a change to enabled leaves the out-of-list power value as it was stored.
        QCOMPARE(valueAt<int32_t>(ch3 + "maxTxPower"), 20);
        QCOMPARE(textAt(ch3 + "enabled"), std::string("No"));
    }

    void newPasswordDialogNeedsTwoEqualEntries() {
        CVornDialogPassword dialog(nullptr, true);
        QCOMPARE(dialog.windowTitle(), QString("XML Password"));
        dialog.edit()->setText("abc");
        dialog.confirmEdit()->setText("abd");
        QVERIFY(!dialog.okButton()->isEnabled());
        // accept() checks the two entries itself, so even called directly it refuses a mismatch
        // and leaves password empty.
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(dialog.password.isEmpty());
        dialog.confirmEdit()->setText("abc");
        QVERIFY(dialog.okButton()->isEnabled());
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.password, QString("abc"));
        CVornDialogPassword existing(nullptr, false);
        QVERIFY(existing.confirmEdit() == nullptr);
        // A dialog for an existing document has no confirm field and accepts an empty password.
        existing.accept(); // an empty password is allowed
        QCOMPARE(existing.result(), int(QDialog::Accepted));
    }

    // Characters a record cannot hold are never dropped without a word: a new password keeps
    // them and cannot be confirmed, an existing document's password and a text field refuse
    // them and say which.
    void charactersOutsideLatin1AreNamed() {
        // typed holds the character in euro between characters the record can hold; kept is what
        // is expected to remain once that character is refused or deleted.
        const QString typed = QString::fromUtf8("S\xc3\xa9"
                                                "cu\xe2\x82\xac"
                                                "rit\xc3\xa9");
        const QString kept = QString::fromUtf8("S\xc3\xa9"
                                               "curit\xc3\xa9");
        const QString euro = QString::fromUtf8("\xe2\x82\xac");
        {
            CVornDialogPassword dialog(nullptr, true);
            dialog.show();
            typeText(dialog.edit(), typed);
            typeText(dialog.confirmEdit(), typed);
            QCOMPARE(dialog.edit()->text(), typed);
            QVERIFY(!dialog.okButton()->isEnabled());
            QVERIFY(dialog.characterNote()->isVisible());
            QVERIFY(dialog.characterNote()->text().contains(euro));
            dialog.accept();
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            // One Backspace at position 5 in both fields removes the refused character, after
            // which both hold kept.
            for (QLineEdit* e : {dialog.edit(), dialog.confirmEdit()}) {
                e->setCursorPosition(5);
                QTest::keyClick(e, Qt::Key_Backspace);
            }
            QCOMPARE(dialog.edit()->text(), kept);
            QVERIFY(dialog.okButton()->isEnabled());
            QVERIFY(!dialog.characterNote()->isVisible());
            dialog.accept();
            QCOMPARE(dialog.password, kept);
        }
        {
            CVornDialogPassword existing(nullptr, false);
            existing.show();
            QVERIFY(!existing.characterNote()->isVisible());
            typeText(existing.edit(), typed);
            // For an existing document the character is refused as it is typed, and the note names
            // it.
            QCOMPARE(existing.edit()->text(), kept);
            QVERIFY(existing.characterNote()->isVisible());
            QVERIFY(existing.characterNote()->text().contains(euro));
        }
        select(entryNamed("WLANSettings"));
        auto* ssid = control<CVornEdit>(rowOf("SSID"));
        ssid->setFocus();
        ssid->clear();
        typeText(ssid, typed);
        QCOMPARE(ssid->text(), kept);
        QVERIFY(QToolTip::isVisible());
        QVERIFY(QToolTip::text().contains(euro));
        // A paste holding one is refused whole.
        ssid->clear();
        QGuiApplication::clipboard()->setText(typed);
        // The paste contains a refused character, so none of it is inserted, and the tooltip names
        // the character.
        ssid->paste();
        QCOMPARE(ssid->text(), QString());
        QVERIFY(QToolTip::text().contains(euro));
    }

    // Enter answers a question with the answer that keeps the user's work or another program's
    // change; Escape never goes on either.
    void questionsDefaultToKeeping() {
        // Uses a real QtUserInteraction, not the script. Expected defaults: a Yes/No warning goes
        // to No on both Return and Escape; a Yes/No question goes to Yes on Return; a
        // Yes/No/Cancel warning goes to Yes on Return and Cancel on Escape.
        struct Case {
            MsgButtons buttons;
            MsgIcon icon;
            int key;
            MsgResult expected;
        } cases[] = {
            {MsgButtons::YesNo, MsgIcon::Warning, Qt::Key_Return, MsgResult::No},
            {MsgButtons::YesNo, MsgIcon::Warning, Qt::Key_Escape, MsgResult::No},
            {MsgButtons::YesNo, MsgIcon::Question, Qt::Key_Return, MsgResult::Yes},
            {MsgButtons::YesNoCancel, MsgIcon::Warning, Qt::Key_Return, MsgResult::Yes},
            {MsgButtons::YesNoCancel, MsgIcon::Warning, Qt::Key_Escape, MsgResult::Cancel},
        };
        QtUserInteraction real;
        for (const Case& c : cases) {
            // A zero timer fires once the message box's own event loop is running, and presses the
            // key on whatever modal widget is active.
            QTimer::singleShot(0, [&] {
                QWidget* box = QApplication::activeModalWidget();
                if (box != nullptr) {
                    QTest::keyClick(box, static_cast<Qt::Key>(c.key));
                }
            });
            MsgResult r =
                real.showMessage("Replace it?", "WARNING", c.buttons, c.icon, MsgOwner::MainWindow);
            QCOMPARE(static_cast<int>(r), static_cast<int>(c.expected));
        }
    }

    // File names are decoded in the file-name encoding wherever the window shows them; texts
    // of the record stay ISO-8859-1.
    void fileNamesKeepTheirCharacters() {
        struct Case {
            std::string bytes;
            QString shown;
        } cases[] = {
            {"Cannot open \"/tmp/B\xc3\xbcro-Z\xc3\xbcrich.xml\"",
             QString::fromUtf8("Cannot open \"/tmp/B\xc3\xbcro-Z\xc3\xbcrich.xml\"")},
            {"SSID caf\xe9", QString::fromUtf8("SSID caf\xc3\xa9")},
            {"plain", "plain"},
        };
        for (const Case& c : cases) {
            // Valid UTF-8 is decoded as UTF-8. Bytes that are not valid UTF-8 still come out as
            // the expected text. Plain ASCII passes through unchanged.
            QCOMPARE(names::messageText(c.bytes), c.shown);
        }
        select(entryNamed("USBSettings"));
        form()->Apply();
        std::string name = "B\xc3\xbcro-Z\xc3\xbcrich.xml";
        ui_->savePaths.push_back((dir_ / name).string());
        ui_->passwords.push_back("pw");
        // Save As takes the non-ASCII name from the script. The window title shows it decoded, and
        // the file exists under those bytes.
        QVERIFY(doc_->OnFileSaveAs());
        QCOMPARE(frame_->windowTitle(),
                 QString::fromUtf8("B\xc3\xbcro-Z\xc3\xbcrich.xml - VornBD"));
        QVERIFY(fs::exists(dir_ / name));
    }

    // While the last files are renamed the engine only asks whether to stop: that question
    // alone hears the progress window's Cancel.
    void cancelIsHeardWithoutAProgressStep() {
        QtUserInteraction& qt = *ui_;
        qt.progressBegin("Bulk Export", "Creating Config Files", 10);
        qt.progressStep(10);
        QVERIFY(!qt.progressCancelled());
        // Escape waits in the queue; nothing else runs the event loop.
        QCoreApplication::postEvent(
            qt.progressWindow(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        QVERIFY(qt.progressCancelled());
        qt.progressEnd();
    }

    // Each octet holds one byte: a larger number becomes 255 and never wraps round.
    void addressOctetsHoldAByte() {
        select(entryNamed("NetworkSettings"));
        struct Case {
            const char* typed;
            const char* shown;
        };
        // Cases: 300 and 256 both clamp to 255, while 255, 99 and 0 stay as typed.
        for (Case c : {Case{"300", "255"}, Case{"256", "255"}, Case{"255", "255"}, Case{"99", "99"},
                       Case{"0", "0"}}) {
            auto* ip = control<CVornIPAddress>(rowOf("IPAddress"));
            ip->field(0)->clear();
            ip->field(0)->setFocus();
            QTest::keyClicks(ip->field(0), c.typed);
            QCOMPARE(ip->field(0)->text(), QString(c.shown));
        }
        auto* ip = control<CVornIPAddress>(rowOf("IPAddress"));
        QTest::keyClicks(ip->field(1), "1");
        QTest::keyClicks(ip->field(2), "2");
        QTest::keyClicks(ip->field(3), "3");
        ip->field(0)->setText("");
        QTest::keyClicks(ip->field(0), "300");
        form()->Apply();
        // Field 0 is the most significant byte, so 255, 1, 2, 3 is stored as 0xFF010203.
        QCOMPARE(valueAt<uint32_t>("ProfileSettings/Profile1/NetworkSettings/IPAddress"),
                 0xFF010203u);
    }

    void addressPasteFillsAllAndBackspaceStepsBack() {
        select(entryNamed("NetworkSettings"));
        auto* ip = control<CVornIPAddress>(rowOf("IPAddress"));
        for (int field : {0, 2, 3}) {
            ip->setAddress(0);
            ip->field(field)->setFocus();
            QGuiApplication::clipboard()->setText(" 10.20.30.40 ");
            QTest::keyClick(ip->field(field), Qt::Key_V, Qt::ControlModifier);
            QCOMPARE(ip->address(), 0x0A141E28u);
        }
        QVERIFY(form()->unappliedChanges);
        // Text that is not an address is not pasted as one.
        for (const char* text : {"10.20.30", "10.20.30.400", "a.b.c.d", "1.2.3.4.5"}) {
            QGuiApplication::clipboard()->setText(text);
            QTest::keyClick(ip->field(1), Qt::Key_V, Qt::ControlModifier);
            QCOMPARE(ip->address(), 0x0A141E28u);
        }
        ip->field(2)->clear();
        ip->field(2)->setFocus();
        // Backspace in an empty field moves focus to the end of the previous field, cursor after
        // its two characters, without deleting one.
        QTest::keyClick(ip->field(2), Qt::Key_Backspace);
        QCOMPARE(QApplication::focusWidget(), ip->field(1));
        QCOMPARE(ip->field(1)->cursorPosition(), 2);
        QCOMPARE(ip->field(1)->text(), QString("20")); // stepping back deletes nothing
        // The frame is drawn whole: its four sides are the border colour, not a field.
        QImage image = ip->grab().toImage();
        QColor border(0xa0, 0xa0, 0xa0);
        // Image sizes are divided by the device pixel ratio to get coordinates in the widget's
        // units. The four points are the midpoints of the four edges.
        int w = image.width() / static_cast<int>(ip->devicePixelRatioF());
        int h = image.height() / static_cast<int>(ip->devicePixelRatioF());
        for (QPoint p :
             {QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 4, 0), QPoint(w / 4, h - 1)}) {
            QCOMPARE(image.pixelColor(p).name(), border.name());
        }
    }

    // Tab and Shift+Tab move on their press with the modifiers of that press (Shift let go
    // before Tab still goes back); a held key's repeats do not move; from the tree too.
    void tabMovesOnItsPress() {
        select(entryNamed("WLANSettings"));
        auto* username = control<CVornEdit>(rowOf("Username"));
        auto* auth = control<CVornComboBox>(rowOf("AuthenticationMode"));
        // sendEvent is used instead of QTest so each event can carry its own modifiers and its
        // auto-repeat flag.
        auto send = [](QWidget* w, QEvent::Type type, Qt::KeyboardModifiers mods, bool repeat) {
            QKeyEvent e(type, Qt::Key_Tab, mods, QString(), repeat);
            QApplication::sendEvent(w, &e);
        };
        username->setFocus();
        send(username, QEvent::KeyPress, Qt::ShiftModifier, false);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(auth));
        // A release carrying no Shift does not move focus a second time; movement happens only on
        // the press.
        send(auth, QEvent::KeyRelease, Qt::NoModifier, false); // Shift already up
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(auth));
        send(auth, QEvent::KeyPress, Qt::NoModifier, true); // a repeat
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(auth));
        send(auth, QEvent::KeyPress, Qt::NoModifier, false);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(username));
        tree()->setFocus();
        // Tab pressed in the tree moves into the form, and its release does not move focus again.
        send(tree(), QEvent::KeyPress, Qt::NoModifier, false);
        QVERIFY(QApplication::focusWidget() != tree());
        QVERIFY(form()->isAncestorOf(QApplication::focusWidget()));
        send(QApplication::focusWidget(), QEvent::KeyRelease, Qt::NoModifier, false);
        QVERIFY(form()->isAncestorOf(QApplication::focusWidget()));
    }

    // A document opened or started with puts the keyboard in the tree.
    void treeHasTheFocusAfterOpen() {
        // QTRY waits while the event loop hands focus to the tree after the window opens.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(tree()));
        select(entryNamed("USBSettings"));
        form()->focusFirst();
        QVERIFY(QApplication::focusWidget() != tree());
        // Starting a new document moves focus back to the tree from wherever it was.
        QVERIFY(doc_->FileNew());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(tree()));
    }

    // A number over 255 in an octet keeps the focus there, so its note stays in view; a whole
    // address pasted by the context menu's route fills the four octets.
    void octetNoteStaysAndEveryPasteFills() {
        select(entryNamed("NetworkSettings"));
        auto* ip = control<CVornIPAddress>(rowOf("IPAddress"));
        for (int i : {0, 1, 2}) {
            ip->field(i)->clear();
            ip->field(i)->setFocus();
            QTest::keyClicks(ip->field(i), "300");
            QCOMPARE(ip->field(i)->text(), QString("255"));
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(ip->field(i)));
            QVERIFY(QToolTip::isVisible());
            QVERIFY(QToolTip::text().startsWith("300 is not a valid entry."));
        }
        // The field already holds 255, so one more digit is not added.
        QTest::keyClicks(ip->field(2), "1"); // the user acts: the field is full, nothing added
        ip->setAddress(0);
        // Paste from the field's context menu.
        auto menuPaste = [](QLineEdit* field) {
            // The context menu runs its own event loop inside sendEvent. This timer fires in that
            // loop, triggers the menu's Paste action, and closes the menu.
            QTimer::singleShot(0, [] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (menu == nullptr) {
                    return;
                }

                for (QAction* a : menu->actions()) {
                    if (a->text().startsWith("&Paste")) {
                        a->trigger();
                    }
                }
                menu->close();
            });
            QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(2, 2),
                                field->mapToGlobal(QPoint(2, 2)));
            QApplication::sendEvent(field, &e);
            // The short wait lets the paste and menu close finish before the address is checked.
            QTest::qWait(30);
        };
        for (int i : {0, 3}) {
            QGuiApplication::clipboard()->setText("10.0.0.1");
            ip->field(i)->setFocus();
            menuPaste(ip->field(i));
            QTRY_COMPARE(ip->address(), 0x0A000001u);
            ip->setAddress(0x01020304);
        }
        for (const char* text : {"10.0.0.999", "1.2"}) {
            QGuiApplication::clipboard()->setText(text);
            ip->field(1)->setFocus();
            ip->field(1)->end(false);
            menuPaste(ip->field(1));
            QCOMPARE(ip->address(), 0x01020304u);
        }
        // A single number is not a whole address, so it is pasted as ordinary text into that one
        // field.
        QGuiApplication::clipboard()->setText("7"); // an octet's text pastes as it is
        ip->field(1)->clear();
        menuPaste(ip->field(1));
        QCOMPARE(ip->field(1)->text(), QString("7"));
    }

    // Lists and addresses show their focus with a frame around them, pixels that differ from
    // the unfocused form.
    void focusFrameAroundListsAndAddresses() {
        select(entryNamed("TraceSettings"));
        for (const char* name : {"NumberOfFiles", "RemoteAddress"}) {
            QWidget* c = form()->inputObjects().at(static_cast<std::size_t>(rowOf(name)))->control;
            // The grab takes 4 extra pixels on each side, so a frame drawn just outside the
            // control changes the image.
            QRect around = c->geometry().adjusted(-4, -4, 4, 4);
            tree()->setFocus();
            QVERIFY(form()->focusRing()->isHidden());
            QImage before = form()->form()->grab(around).toImage();
            form()->focusEntry(
                form()->inputObjects().at(static_cast<std::size_t>(rowOf(name)))->elementIndex);
            QVERIFY2(form()->focusRing()->isVisible(), name);
            QVERIFY(form()->focusRing()->geometry().contains(c->geometry()));
            QImage after = form()->form()->grab(around).toImage();
            QVERIFY2(before != after, name);
        }
        // Apply, drawn as the default button whether focused or not, and the tree's selection.
        form()->MarkUnapplied();
        QWidget* apply = form()->applyButton();
        QRect around = apply->geometry().adjusted(-4, -4, 4, 4);
        tree()->setFocus();
        QRect item = tree()->visualItemRect(tree()->currentItem());
        QImage treeFocused = tree()->viewport()->grab(item).toImage();
        QImage before = form()->form()->grab(around).toImage();
        apply->setFocus();
        QImage after = form()->form()->grab(around).toImage();
        QVERIFY(before != after);
        QImage treeUnfocused = tree()->viewport()->grab(item).toImage();
        QVERIFY(treeFocused != treeUnfocused);
    }

    // Save As has Ctrl+Shift+S; F1 opens the help compiled into the program; About says the
    // version, copyright, licence and Qt version; a field's tooltip says what it accepts.
    void conventionsOfAWindow() {
        QCOMPARE(frame_->action("fileSaveAs")->shortcut(), QKeySequence("Ctrl+Shift+S"));
        QTest::keyClick(frame_.get(), Qt::Key_F1);
        auto* help = frame_->findChild<CHelpWindow*>();
        QVERIFY(help != nullptr);
        QVERIFY(help->isVisible());
        QString helpText = help->browser()->toPlainText();
        // The help text must include these sections, proving the help is the full compiled-in
        // text.
        for (const char* part : {"Using the window", "Find Setting", "Bulk Export", "Shift+Tab"}) {
            QVERIFY2(helpText.contains(part), part);
        }
        help->close();
        CAboutDlg about(frame_.get());
        QString aboutText = about.text();
        for (const QString& part : {QString(VORNBD_VERSION), QString("Copyright"),
                                    QString("Apache License, Version 2.0"), QString(qVersion())}) {
            QVERIFY2(aboutText.contains(part), qPrintable(part));
        }
        struct Case {
            const char* section;
            const char* field;
            const char* tip;
        } cases[] = {
            {"TraceSettings", "RemotePort", "Accepts 514, or 1024 to 65535."},
            {"TraceSettings", "NumberOfFiles", "Accepts one of: "},
            {"WLANSettings", "SSID", "Accepts at most 32 characters."},
            {"NetworkSettings", "IPAddress", "Accepts an address a.b.c.d"},
        };
        for (const Case& c : cases) {
            select(entryNamed(c.section));
            QWidget* w =
                form()->inputObjects().at(static_cast<std::size_t>(rowOf(c.field)))->control;
            // Each tooltip must start with what its field accepts. The RemotePort tip names 514 or
            // 1024 to 65535, which is why 80 is refused in the Apply tests.
            QVERIFY2(w->toolTip().startsWith(c.tip), qPrintable(w->toolTip()));
        }
    }

    // A screen reader reaches the tree and every input of the form, each named by its label
    // (its own name, or on platforms where a list's name is its value, the label it is
    // labelled by) and described by what it accepts: text, secret, list, number and address.
    void accessibleNamesAndDescriptions() {
        // Depth-first walk over the accessibility tree from the window. The seen set skips
        // interfaces already visited and null children, so the loop ends even if the tree shares
        // nodes.
        auto reachable = [](QAccessibleInterface* root) {
            std::set<QAccessibleInterface*> seen;
            std::vector<QAccessibleInterface*> todo{root};
            while (!todo.empty()) {
                QAccessibleInterface* i = todo.back();
                todo.pop_back();
                if (i == nullptr || !seen.insert(i).second) {
                    continue;
                }
                for (int c = 0; c < i->childCount(); ++c) {
                    todo.push_back(i->child(c));
                }
            }
            return seen;
        };
        // Returns the name of the first non-null interface that labels this one, or an empty
        // string when there is none.
        auto labelOf = [](QAccessibleInterface* i) {
            for (const auto& [other, relation] : i->relations(QAccessible::Label)) {
                if (other != nullptr) {
                    return other->text(QAccessible::Name);
                }
            }
            return QString();
        };
        std::set<QString> kinds;
        for (const char* section : {"WLANSettings", "NetworkSettings", "TraceSettings"}) {
            select(entryNamed(section));
            auto seen = reachable(QAccessible::queryAccessibleInterface(frame_.get()));
            QAccessibleInterface* treeFace = QAccessible::queryAccessibleInterface(tree());
            QVERIFY(seen.count(treeFace) == 1);
            QCOMPARE(treeFace->text(QAccessible::Name), QString("Sections"));
            for (const auto& o : form()->inputObjects()) {
                // Headings and display-only rows are not inputs, so they are not checked.
                if (o->isHeading || o->displayOnly) {
                    continue;
                }
                QString name =
                    QString::fromLatin1(g_elementEntries.entries[o->elementIndex].displayName);
                QAccessibleInterface* face = QAccessible::queryAccessibleInterface(o->control);
                QVERIFY2(seen.count(face) == 1, qPrintable(name));
                // Either the control carries the display name itself, or its label reads the name
                // followed by a colon.
                QVERIFY2(face->text(QAccessible::Name) == name || labelOf(face) == name + ":",
                         qPrintable(name));
                QVERIFY2(face->text(QAccessible::Description).startsWith("Accepts "),
                         qPrintable(name));
                QCOMPARE(face->text(QAccessible::Description), o->control->toolTip());
                auto* edit = qobject_cast<QLineEdit*>(o->control);
                kinds.insert(edit != nullptr && edit->echoMode() == QLineEdit::Password
                                 ? QString("secret")
                                 : QString(o->control->metaObject()->className()));
            }
        }
        // Between them the three sections must have produced all four kinds of input.
        QCOMPARE(kinds,
                 (std::set<QString>{"CVornEdit", "CVornComboBox", "CVornIPAddress", "secret"}));
        select(entryNamed("NetworkSettings"));
        auto* ip = control<CVornIPAddress>(rowOf("IPAddress"));
        QAccessibleInterface* octet = QAccessible::queryAccessibleInterface(ip->field(0));
        // Each octet is named after its address and its position among the four.
        QCOMPARE(octet->text(QAccessible::Name), QString("IPAddress, number 1 of 4"));
        QCOMPARE(octet->role(), QAccessible::EditableText);
    }

    // Every match of Find Setting reads whole: its name first, its sections below (elided in
    // the middle only when they must be, so that rows never read alike), the full path as the
    // tooltip; the popup stays inside the window.
    void findSettingShowsEachMatchWhole() {
        // The test runs at two window sizes; the smaller one forces elision of the section lines.
        for (QSize size : {QSize(1000, 700), QSize(640, 480)}) {
            frame_->resize(size);
            QTest::keyClick(frame_.get(), Qt::Key_F, Qt::ControlModifier);
            vorn::FindSettingPopup* popup = frame_->findPopup();
            QVERIFY(popup->isVisible());
            popup->queryEdit()->setText("maxTx");
            QVERIFY(frame_->rect().contains(popup->geometry()));
            QListWidget* list = popup->matchList();
            QVERIFY(list->count() > 100);
            std::set<QString> rows;
            for (int r = 0; r < list->count(); ++r) {
                QString path = list->item(r)->text();
                QStringList shown = popup->shownLines(r);
                QCOMPARE(shown.size(), 2);
                QCOMPARE(shown[0], path.section(" > ", -1));
                QString sections = path.section(" > ", 0, -2);
                // 0x2026 is the Unicode horizontal ellipsis. The second line is either the full
                // section path or an elided form of it.
                QVERIFY2(shown[1] == sections || shown[1].contains(QChar(0x2026)),
                         qPrintable(shown[1]));
                QCOMPARE(list->item(r)->toolTip(), path);
                rows.insert(shown.join('\n'));
            }
            // Every row must read differently, so elision never makes two matches look alike.
            QCOMPARE(rows.size(), static_cast<std::size_t>(list->count()));
            if (size.width() >= 1000) { // room enough: nothing elided
                QCOMPARE(popup->shownLines(0)[1], list->item(0)->text().section(" > ", 0, -2));
            }
            QTest::keyClick(popup->queryEdit(), Qt::Key_Escape);
        }
    }

    // Rows follow the fonts: at the default font and at a 14 pt application font every label,
    // unit and heading holds its whole text, and every list and value its text; run once more
    // at a 1.5 scale factor in a process of its own.
    void labelsAndValuesFitTheirText() {
        // Visits every entry from 1 that has simple children and an item in the tree. Every label,
        // unit and heading must fit its text's width, and its height within 2 pixels. Each list's
        // current value must fit its edit area, and each edit must be at least one line high.
        auto checkAllSections = [&](const char* when) {
            int sections = 0;
            for (int i = 1; i < g_elementEntries.count; ++i) {
                const ElementEntry& e = g_elementEntries.entries[i];
                if (e.element == nullptr || e.simpleChildCount == 0 ||
                    frame_->leftView()->itemForEntry(i) == nullptr) {
                    continue;
                }
                select(i);
                ++sections;
                std::vector<CVornStatic*> texts = form()->labels();
                texts.insert(texts.end(), form()->unitLabels().begin(), form()->unitLabels().end());
                for (const auto& o : form()->inputObjects()) {
                    if (o->isHeading) {
                        texts.push_back(static_cast<CVornStatic*>(o->control));
                    }
                }
                for (CVornStatic* l : texts) {
                    QFontMetrics fm(l->font());
                    QString what = QString("%1: %2 in %3").arg(when, l->text(), e.displayName);
                    QVERIFY2(fm.horizontalAdvance(l->text()) <= l->contentsRect().width(),
                             qPrintable(what));
                    QVERIFY2(fm.height() <= l->contentsRect().height() + 2, qPrintable(what));
                }
                for (const auto& o : form()->inputObjects()) {
                    QString value;
                    if (auto* combo = qobject_cast<CVornComboBox*>(o->control)) {
                        value = combo->currentText();
                        QStyleOptionComboBox opt;
                        opt.initFrom(combo);
                        QRect field = combo->style()->subControlRect(
                            QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
                        QString what = QString("%1: %2 in %3").arg(when, value, e.displayName);
                        QVERIFY2(combo->fontMetrics().horizontalAdvance(value) <= field.width(),
                                 qPrintable(what));
                        QVERIFY2(combo->fontMetrics().height() <= field.height() + 2,
                                 qPrintable(what));
                    } else if (auto* edit = qobject_cast<CVornEdit*>(o->control)) {
                        QString what =
                            QString("%1: %2 in %3").arg(when, edit->text(), e.displayName);
                        QVERIFY2(edit->fontMetrics().height() <= edit->height(), qPrintable(what));
                    }
                }
            }
            QVERIFY(sections > 100);
        };
        checkAllSections("default font");
        if (qEnvironmentVariableIsSet("VORNBD_UI_TEST_SCALED")) {
            // The child process started below sets this variable, so it checks only the default
            // font and never starts another child.
            return; // the scaled run checks its default font only
        }
        QFont original = QApplication::font();
        QFont large = original;
        large.setPointSize(14);
        QApplication::setFont(large);
        // Both the window and the document are rebuilt, so the new window is laid out under the 14
        // pt font.
        frame_.reset(); // a window started under the larger font
        startWindow();
        checkAllSections("14 pt");
        // The original font is restored before the check. A failure here stops the test before it
        // starts the scaled child.
        QApplication::setFont(original);
        QVERIFY(!QTest::currentTestFailed());

        QProcess scaled;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_SCALE_FACTOR", "1.5");
        env.insert("VORNBD_UI_TEST_SCALED", "1");
        scaled.setProcessEnvironment(env);
        // Reruns this same test binary with only this test function, at scale factor 1.5. It
        // allows two minutes. On failure, the child's last 2000 bytes of output go into the
        // message.
        scaled.start(QCoreApplication::applicationFilePath(), {"labelsAndValuesFitTheirText"});
        QVERIFY(scaled.waitForFinished(120000));
        QVERIFY2(scaled.exitCode() == 0, scaled.readAllStandardOutput().right(2000).constData());
    }

    // The wheel over an unfocused list scrolls the form and leaves the value alone.
    void wheelScrollsTheFormNotTheList() {
        // The small window makes the form taller than its view, so the scrollbar has room to move.
        frame_->resize(700, 300);
        select(entryNamed("WLANSettings"));
        QTest::qWait(20);
        QScrollBar* bar = form()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        auto* combo = control<CVornComboBox>(rowOf("WLANMode"));
        int index = combo->currentIndex();
        frame_->leftView()->GetTreeCtrl()->setFocus();
        QPointF at(combo->width() / 2.0, combo->height() / 2.0);
        // A delta of -120 is one notch downwards. It goes to a list that does not have focus,
        // because the tree does.
        QWheelEvent wheel(at, combo->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(combo, &wheel);
        QCOMPARE(combo->currentIndex(), index);
        QVERIFY(!combo->hasFocus());
        QVERIFY(bar->value() > 0);
        QVERIFY(!form()->unappliedChanges);
    }

    // No to the question keeps the old item current and highlighted, by mouse and by keyboard.
    void treeNoKeepsTheOldItemByMouseAndKeyboard() {
        int wlan = entryNamed("WLANSettings");
        QTreeWidgetItem* old = frame_->leftView()->itemForEntry(wlan);
        select(wlan);
        // Pass 0 tries to leave the section by clicking another item, and pass 1 by pressing Down.
        // Each pass types an X so the form is unapplied and the question is asked.
        for (int way = 0; way < 2; ++way) {
            auto* ssid = control<CVornEdit>(rowOf("SSID"));
            QTest::keyClicks(ssid, "X");
            QVERIFY(form()->unappliedChanges);
            ui_->expect(kUnapplied, "WARNING", MsgButtons::YesNo, MsgIcon::Warning, MsgResult::No);
            QTreeWidgetItem* target = nullptr;
            if (way == 0) {
                target = frame_->leftView()->itemForEntry(entryNamed("NetworkSettings"));
                tree()->scrollToItem(target);
                QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {},
                                  tree()->visualItemRect(target).center());
            } else {
                tree()->setFocus();
                target = tree()->itemBelow(old);
                QTest::keyClick(tree(), Qt::Key_Down);
            }
            QVERIFY(target != nullptr && target != old);
            // After No, the old item is current again and the only one selected. The form and the
            // tree's current entry index still point to the old section.
            QTRY_COMPARE(tree()->currentItem(), old);
            QVERIFY(old->isSelected());
            QVERIFY(!target->isSelected());
            QCOMPARE(tree()->selectedItems().size(), 1);
            QCOMPARE(form()->titleLabel()->text(), QString("WLANSettings"));
            QCOMPARE(frame_->leftView()->GetTreeCtrl()->currentEntryIndex, wlan);
            QVERIFY(ui_->expected.empty());
        }
    }

    // Tab from the tree lands on the first row; Shift+Tab goes backwards through the form and
    // back to the tree.
    void tabFromTheTreeAndBack() {
        select(entryNamed("WLANSettings"));
        auto focusIs = [&](const char* name) {
            int row = rowOf(name);
            return row >= 0 && QApplication::focusWidget() == control<QWidget>(row);
        };
        tree()->setFocus();
        QTest::keyClick(tree(), Qt::Key_Tab);
        QVERIFY(focusIs("SSID"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(focusIs("WLANMode"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(focusIs("SSID"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(tree()));
        // Backwards from the tree: the last row ("Apply" only once it can be pressed).
        QTest::keyClick(tree(), Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(focusIs("WepKey4Value"));
        form()->MarkUnapplied();
        tree()->setFocus();
        QTest::keyClick(tree(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form()->applyButton()));
        QTest::keyClick(form()->applyButton(), Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(focusIs("WepKey4Value"));
        form()->unappliedChanges = false;
        // A section whose first row is a list, and one that starts with an address.
        select(entryNamed("TraceSettings"));
        tree()->setFocus();
        QTest::keyClick(tree(), Qt::Key_Tab);
        // The first row here is a list, and Tab from the tree must land where focusFirst puts
        // focus.
        QCOMPARE(QApplication::focusWidget(), form()->focusFirst());
    }

    // After Yes to the question before an export, the form shows what is stored.
    void yesBeforeAnExportShowsTheStoredValues() {
        select(entryNamed("WLANSettings"));
        auto* ssid = control<CVornEdit>(rowOf("SSID"));
        QTest::keyClicks(ssid, "X");
        // The two messages are expected in order: first the question about unapplied changes, then
        // the export's success notice.
        ui_->expect(kUnapplied, "WARNING", MsgButtons::YesNo, MsgIcon::Warning, MsgResult::Yes);
        ui_->expect("WLANDefault.xml is successfully created! ", "Success", MsgButtons::Ok,
                    MsgIcon::None);
        QVERIFY(doc_->OnDefaultExport());
        // After Yes, the form is reloaded from the record: the typed X is gone, and Apply and its
        // action are disabled.
        QCOMPARE(control<CVornEdit>(rowOf("SSID"))->text(), QString("VornVoice"));
        QVERIFY(!form()->applyButton()->isEnabled());
        QVERIFY(!frame_->action("editApply")->isEnabled());
        QVERIFY(!form()->unappliedChanges);
        QCOMPARE(form()->titleLabel()->text(), QString("WLANSettings"));
    }

    // Default Export and Bulk Export write into the chosen export folder.
    void exportsWriteIntoTheExportFolder() {
        fs::path out = dir_ / "tftp";
        fs::create_directory(out);
        frame_->setExportFolder(QString::fromStdString(out.string()));
        QVERIFY(frame_->exportFolderLabel()->text().contains(QString::fromStdString(out.string())));
        ui_->expect("WLANDefault.xml is successfully created! ", "Success", MsgButtons::Ok,
                    MsgIcon::None);
        QVERIFY(doc_->OnDefaultExport());
        QVERIFY(fs::exists(out / "WLANDefault.xml"));
        // The file is in the chosen folder and not in the working folder.
        QVERIFY(!fs::exists(dir_ / "WLANDefault.xml"));
        ui_->openPaths.push_back(std::string(VORNBD_SOURCE_DIR) + "/data/phones.csv");
        ui_->expect("WLAN<MAC>.xml files are successfully created! ", "Success", MsgButtons::Ok,
                    MsgIcon::None);
        frame_->action("fileBulkExport")->trigger();
        for (const char* mac : {"00146E0A1B01", "00146E0A1B02", "00146E0A1B03"}) {
            QVERIFY(fs::exists(out / ("WLAN" + std::string(mac) + ".xml")));
            QVERIFY(!fs::exists(dir_ / ("WLAN" + std::string(mac) + ".xml")));
        }
        // The status bar's current message is the idle message, which counts files written and
        // names the folder.
        QCOMPARE(frame_->idleMessage(),
                 QString("3 of 3 files written to ") + QString::fromStdString(out.string()));
        QCOMPARE(frame_->statusBar()->currentMessage(), frame_->idleMessage());
    }

    // The progress window's Cancel is seen by the export until the next one starts; the
    // main window takes no input meanwhile.
    void progressCancel() {
        QtUserInteraction& qt = *ui_;
        qt.progressBegin("Bulk Export", "Creating Config Files", 10);
        CVornDialogProcess* progress = qt.progressWindow();
        QVERIFY(progress != nullptr);
        // While the progress window is open it is the active modal widget, so the main window gets
        // no input.
        QCOMPARE(QApplication::activeModalWidget(), static_cast<QWidget*>(progress));
        QVERIFY(!qt.progressCancelled());
        qt.progressStep(3);
        QTest::mouseClick(progress->cancelButton(), Qt::LeftButton);
        QVERIFY(qt.progressCancelled());
        qt.progressStep(4);
        // Cancel stays set through later steps and through progressEnd. Only the next
        // progressBegin clears it.
        QVERIFY(qt.progressCancelled());
        qt.progressEnd();
        QVERIFY(qt.progressCancelled());
        qt.progressBegin("Bulk Export", "Creating Config Files", 10);
        QVERIFY(!qt.progressCancelled());
        QTest::keyClick(qt.progressWindow(), Qt::Key_Escape);
        QVERIFY(qt.progressCancelled());
        // Escape sets cancel, but the window stays open until progressEnd.
        QVERIFY(qt.progressWindow()->isVisible()); // open until the export has stopped
        qt.progressEnd();
    }

    // Every refused row is listed and saved, not only the first ten.
    void bulkReportListsEveryRow() {
        BulkResult result;
        result.rows = 40;
        result.written = 15;
        for (int i = 0; i < 25; ++i) {
            result.problems.push_back(
                {i + 2, "00146E0A1B" + std::to_string(10 + i), "bad, \"odd\" MAC"});
        }
        CBulkReportDialog dialog(nullptr, "15 of 40 files were written.", result);
        QCOMPARE(dialog.table()->rowCount(), 25);
        QCOMPARE(dialog.table()->item(24, 0)->text(), QString("26"));
        QCOMPARE(dialog.table()->item(24, 1)->text(), QString("00146E0A1B34"));
        QVERIFY(dialog.saveButton()->isEnabled());
        QString file = QString::fromStdString((dir_ / "report.csv").string());
        QVERIFY(dialog.saveTo(file));
        std::ifstream in((dir_ / "report.csv").string());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        QCOMPARE(lines.size(), std::size_t{26});
        QCOMPARE(lines[0], std::string("Line,MAC,Reason"));
        // A header line plus 25 rows. Every cell is quoted, and quotes inside a cell are doubled.
        QCOMPARE(lines[25], std::string("\"26\",\"00146E0A1B34\",\"bad, \"\"odd\"\" MAC\""));
    }

    // Cells a spreadsheet would run as formulas stay text: every cell quoted, a leading =, +,
    // -, @, tab or carriage return behind a '.
    void bulkReportCsvIsSpreadsheetSafe() {
        BulkResult result;
        result.rows = 6;
        // Each of these first characters gets a leading apostrophe inside the quotes: '-', '=',
        // '+', '@' and a tab. The last MAC starts with a digit and is written unchanged.
        const char* macs[] = {"-2-3", "=HYPERLINK(\"x\")", "+1", "@SUM(A1)", "\tA", "00146E0A1B01"};
        for (int i = 0; i < 6; ++i) {
            result.problems.push_back({i + 2, macs[i], "refused"});
        }
        CBulkReportDialog dialog(nullptr, "0 of 6 files were written.", result);
        QString file = QString::fromStdString((dir_ / "formulas.csv").string());
        QVERIFY(dialog.saveTo(file));
        std::ifstream in((dir_ / "formulas.csv").string());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        QCOMPARE(lines.size(), std::size_t{7});
        QCOMPARE(lines[1], std::string("\"2\",\"'-2-3\",\"refused\""));
        QCOMPARE(lines[2], std::string("\"3\",\"'=HYPERLINK(\"\"x\"\")\",\"refused\""));
        QCOMPARE(lines[3], std::string("\"4\",\"'+1\",\"refused\""));
        QCOMPARE(lines[4], std::string("\"5\",\"'@SUM(A1)\",\"refused\""));
        QCOMPARE(lines[5], std::string("\"6\",\"'\tA\",\"refused\""));
        QCOMPARE(lines[6], std::string("\"7\",\"00146E0A1B01\",\"refused\""));
    }

    // Run from the window, a bulk export with refused rows shows the whole report (not a
    // message box cut at ten rows) and the status bar tells what was written where.
    void bulkExportFromTheWindowReportsEveryRow() {
        // Captures the export's output. askOpenPath hands over the CSV path. Bulk Export warnings
        // still go to real message boxes. Any other message is recorded, and the report summary is
        // recorded instead of shown.
        struct Capture : QtUserInteraction {
            std::string csv;
            std::vector<std::string> reports, messages;
            bool askOpenPath(const std::string&, std::string* path) override {
                *path = csv;
                return true;
            }
            MsgResult showMessage(const std::string& text, const std::string& caption,
                                  MsgButtons buttons, MsgIcon icon, MsgOwner owner) override {
                // Only what the window would not show as the report reaches here.
                if (caption == "Bulk Export" && icon == MsgIcon::Warning) {
                    return QtUserInteraction::showMessage(text, caption, buttons, icon, owner);
                }
                messages.push_back(text);
                return MsgResult::Ok;
            }
            void showBulkReport(const std::string& summary) override { reports.push_back(summary); }
        };
        fs::path csv = dir_ / "phones.csv";
        {
            std::ofstream f(csv);
            f << "MAC,Username,Password\n00146E0A1B01,a,b\n";
            // These twelve rows have a 10-digit MAC, so each is refused.
            for (int i = 0; i < 12; ++i) {
                f << "00146E0A1B,u" << i << ",p\n";
            }
            f << "00146E0A1B02,c,d\n";
        }
        Capture capture;
        capture.csv = csv.string();
        // The capture is installed only around the export and the scripted interaction is restored
        // before capture goes out of scope, so cleanup still checks the script.
        setUserInteraction(&capture);
        frame_->action("fileBulkExport")->trigger();
        setUserInteraction(ui_.get());
        QVERIFY(capture.messages.empty());
        QCOMPARE(capture.reports.size(), std::size_t{1});
        QCOMPARE(capture.reports[0], std::string("2 of 14 files were written: 2 created."));
        QCOMPARE(doc_->lastBulkResult().problems.size(), std::size_t{12});
        CBulkReportDialog dialog(nullptr, "", doc_->lastBulkResult());
        QCOMPARE(dialog.table()->rowCount(), 12);
        QCOMPARE(dialog.table()->item(11, 0)->text(), QString("14"));
        QCOMPARE(frame_->statusBar()->currentMessage(),
                 QString("2 of 14 files written to ") + QString::fromStdString(dir_.string()));
    }

    // Escape while the files are renamed into a slow folder: the window hears it between two
    // renames, no success message follows, and the report counts the files published.
    void cancelWhileTheFilesArePublished() {
        struct Capture : QtUserInteraction {
            std::string csv;
            std::vector<std::string> reports, messages;
            bool askOpenPath(const std::string&, std::string* path) override {
                *path = csv;
                return true;
            }
            MsgResult showMessage(const std::string& text, const std::string& caption,
                                  MsgButtons buttons, MsgIcon icon, MsgOwner owner) override {
                if (caption == "Bulk Export" && icon == MsgIcon::Warning) {
                    return QtUserInteraction::showMessage(text, caption, buttons, icon, owner);
                }
                messages.push_back(text);
                return MsgResult::Ok;
            }
            void showBulkReport(const std::string& summary) override { reports.push_back(summary); }
        };
        constexpr int kRows = 80;
        fs::path csv = dir_ / "phones.csv";
        {
            std::ofstream f(csv);
            f << "MAC,Username,Password\n";
            for (int i = 0; i < kRows; ++i) {
                char mac[13];
                // Each MAC is 00146E followed by six upper-case hex digits of the row number,
                // making 80 distinct valid rows.
                std::snprintf(mac, sizeof mac, "00146E%06X", i);
                f << mac << ",u" << i << ",p\n";
            }
        }
        Capture capture;
        capture.csv = csv.string();
        struct SlowFolder : vorn::FaultInjector {
            std::atomic<int> renames{0};
            Capture* capture = nullptr;
            // Called before each rename. The counter is atomic. The 15 ms sleep per rename keeps
            // the export from finishing before the posted Escape is handled.
            void beforeRename(const std::string&) override {
                if (++renames == 10) { // the user presses Escape in the progress window
                    QCoreApplication::postEvent(
                        capture->progressWindow(),
                        new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
            }
        } slow;
        slow.capture = &capture;
        doc_->setFaultInjector(&slow);
        setUserInteraction(&capture);
        frame_->action("fileBulkExport")->trigger();
        setUserInteraction(ui_.get());
        // The injector is removed before slow goes out of scope.
        doc_->setFaultInjector(nullptr);
        QVERIFY(capture.messages.empty()); // no "successfully created"
        QCOMPARE(capture.reports.size(), std::size_t{1});
        int written = doc_->lastBulkResult().written;
        QVERIFY(written >= 10);
        // At least the ten renames before Escape are done, but fewer than 60, so the export
        // stopped soon after Escape.
        QVERIFY2(written < kRows - 20, "the renames went on after Escape");
        QCOMPARE(capture.reports[0].substr(0, capture.reports[0].find('\n')),
                 std::to_string(written) + " of " + std::to_string(kRows) +
                     " files were written: " + std::to_string(written) +
                     " created; the export was cancelled.");
        int files = 0;
        for (const auto& e : fs::directory_iterator(dir_)) {
            // rfind with position 0 matches only at the start, so this counts the published files
            // by prefix. Their number must equal the report's count.
            files += e.path().filename().string().rfind("WLAN00146E", 0) == 0 ? 1 : 0;
        }
        QCOMPARE(files, written);
    }

    // A failed Apply leaves the focus on the field the message was about.
    void failedApplyFocusesTheField() {
        select(entryNamed("TraceSettings"));
        auto* port = control<CVornEdit>(rowOf("RemotePort"));
        port->setText("80");
        form()->MarkUnapplied();
        form()->applyButton()->setFocus();
        ui_->expect("RemotePort is out of range!", "", MsgButtons::Ok, MsgIcon::Error);
        form()->Apply();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(port));
    }

    // "7,5" where the locale writes a decimal comma; the point always.
    void decimalCommaOfTheLocale() {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        select(entryNamed("AdvancedWLANSettings"));
        for (auto [typed, stored] :
             {std::pair{"7,5", 7.5}, std::pair{"2.25", 2.25}, std::pair{" 3,0 ", 3.0}}) {
            auto* edit = control<CVornEdit>(rowOf("SurplusBandwidth"));
            edit->setText(typed);
            form()->MarkUnapplied();
            form()->Apply();
            QVERIFY2(!form()->unappliedChanges, typed);
            QCOMPARE(valueAt<double>("ProfileSettings/Profile1/WLANSettings/AdvancedWLANSettings/"
                                     "SurplusBandwidth"),
                     stored);
        }
        QLocale::setDefault(QLocale::c());
    }

    // Ctrl+Return applies from any field; Ctrl+Q quits.
    void applyAndQuitShortcuts() {
        select(entryNamed("WLANSettings"));
        auto* ssid = control<CVornEdit>(rowOf("SSID"));
        ssid->setFocus();
        ssid->selectAll();
        QTest::keyClicks(ssid, "Lobby");
        QVERIFY(frame_->action("editApply")->isEnabled());
        // Ctrl+Return applies from inside the field, and the record then holds the new SSID.
        QTest::keyClick(ssid, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(!form()->unappliedChanges);
        QCOMPARE(textAt("ProfileSettings/Profile1/WLANSettings/SSID"), std::string("Lobby"));
        QVERIFY(!frame_->action("editApply")->isEnabled());
        ui_->expect("Save changes to Untitled?", "Vorn Buld Deployment", MsgButtons::YesNoCancel,
                    MsgIcon::Question, MsgResult::Cancel);
        // Ctrl+Q asks about saving the untitled changes. Cancel keeps the window, and No closes it
        // without saving.
        QTest::keyClick(ssid, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(frame_->isVisible()); // cancelled
        ui_->expect("Save changes to Untitled?", "Vorn Buld Deployment", MsgButtons::YesNoCancel,
                    MsgIcon::Question, MsgResult::No);
        QTest::keyClick(ssid, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!frame_->isVisible());
    }

    // The window fits the screen, the tree takes a quarter of the screen's width, and the
    // lock-key indicators are hidden where their state is unknown (offscreen).
    void windowFitsTheScreen() {
        frame_->fitToScreen();
        QRect avail = frame_->screen()->availableGeometry();
        QVERIFY(avail.contains(frame_->frameGeometry()));
        // The tree's width is the smaller of a quarter of the screen's width and half the window's
        // width. On a 1920-wide screen with a 1000-wide window, that is min(480, 500) = 480.
        QCOMPARE(frame_->splitter()->sizes().at(0),
                 std::min(frame_->screen()->geometry().width() / 4, frame_->width() / 2));
        QVERIFY(frame_->statusBar()->isVisible());
        for (int i = 0; i < 3; ++i) {
            QVERIFY(frame_->indicator(i)->isHidden());
        }
    }

    // Ctrl+F, type, Down, Enter: the section is shown and the setting has the focus.
    void findSettingByKeyboard() {
        // Matching ignores case, searches every profile, and returns nothing for an empty query.
        std::vector<vorn::SettingMatch> ssid = vorn::findSettings("ssid");
        QVERIFY(!ssid.empty());
        bool profile2 = false;
        for (const auto& m : ssid) {
            QVERIFY(QString::fromLatin1(g_elementEntries.entries[m.entry].displayName)
                        .contains("SSID", Qt::CaseInsensitive));
            profile2 = profile2 || m.path.endsWith("Profile2 > WLANSettings > SSID");
        }
        QVERIFY(profile2);
        QVERIFY(vorn::findSettings("").empty());
        // Section names match too: every setting of a GChannel section.
        std::vector<vorn::SettingMatch> channel = vorn::findSettings("gchannel5");
        QVERIFY(!channel.empty());
        QVERIFY(channel.front().path.contains("GChannel5 > "));

        // Escape closes the popup and gives the focus back.
        tree()->setFocus();
        QTest::keyClick(tree(), Qt::Key_F, Qt::ControlModifier);
        vorn::FindSettingPopup* popup = frame_->findPopup();
        QVERIFY(popup->isVisible());
        QTest::keyClick(popup->queryEdit(), Qt::Key_Escape);
        QVERIFY(!popup->isVisible());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(tree()));
        // Escape closes the popup without changing section, and focus returns to the tree.
        QCOMPARE(form()->sectionIndex, 0);

        QTest::keyClick(frame_.get(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(popup->isVisible());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(popup->queryEdit()));
        QTest::keyClicks(popup->queryEdit(), "maxTx");
        QVERIFY(popup->matchList()->count() > 1);
        // Down moves the selection from the first match to the second, so the current item is
        // match 1 of the same search.
        QTest::keyClick(popup->queryEdit(), Qt::Key_Down);
        std::vector<vorn::SettingMatch> expected = vorn::findSettings("maxTx");
        const vorn::SettingMatch& pick = expected.at(1);
        QCOMPARE(popup->matchList()->currentItem()->text(), pick.path);
        QTest::keyClick(popup->queryEdit(), Qt::Key_Return);
        QVERIFY(!popup->isVisible());
        QCOMPARE(form()->sectionIndex, pick.section);
        QCOMPARE(tree()->currentItem(), frame_->leftView()->itemForEntry(pick.section));
        // Return shows the match's section, puts focus on its row, and writes the section's path
        // to the status bar.
        QCOMPARE(QApplication::focusWidget(), control<QWidget>(rowOf("maxTxPower")));
        QCOMPARE(frame_->statusBar()->currentMessage(), vorn::sectionPath(pick.section));

        // With unapplied edits, No keeps the form where it is.
        form()->MarkUnapplied();
        ui_->expect(kUnapplied, "WARNING", MsgButtons::YesNo, MsgIcon::Warning, MsgResult::No);
        // With unapplied changes and No as the answer, goToSetting returns false and the form
        // stays on the picked section.
        QVERIFY(!frame_->goToSetting(ssid.front().entry));
        QTRY_COMPARE(tree()->currentItem(), frame_->leftView()->itemForEntry(pick.section));
        QCOMPARE(form()->sectionIndex, pick.section);
        form()->unappliedChanges = false;
    }

    // Save As adds ".xml" to a name typed without an extension; Open also offers all files.
    void fileDialogsSuffixAndAllFiles() {
        struct Case {
            const char* typed;
            const char* saved;
        };
        for (Case c : {Case{"plain", "plain.xml"}, Case{"site.xml", "site.xml"},
                       Case{"notes.txt", "notes.txt"}}) {
            QFileDialog dialog(nullptr, "Save As", QString::fromStdString(dir_.string()));
            // The non-native dialog applies the default suffix in selectedFiles. A name without an
            // extension gets ".xml", and a name with any extension is kept.
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            vorn::prepareFileDialog(dialog, "XML Files (*.xml)", true);
            dialog.selectFile(c.typed);
            QCOMPARE(dialog.selectedFiles().value(0),
                     QString::fromStdString((dir_ / c.saved).string()));
        }
        QFileDialog open(nullptr, "Open");
        vorn::prepareFileDialog(open, "XML Files (*.xml)", false);
        // Open gets an "All Files (*)" filter added and no default suffix.
        QCOMPARE(open.nameFilters(), QStringList({"XML Files (*.xml)", "All Files (*)"}));
        QVERIFY(open.defaultSuffix().isEmpty());
        // A list with its own catch-all entry keeps it as it is.
        vorn::prepareFileDialog(open, "Bulk Data (*.csv);;All Files (*.*)", false);
        QCOMPARE(open.nameFilters(), QStringList({"Bulk Data (*.csv)", "All Files (*.*)"}));
    }

    // A start folder without the working file: the user's own folder, made on request.
    void firstRunFolder() {
        // Counts only Yes/No questions, gives them the current answer, and answers every other
        // message with Ok.
        struct Answer : NullUserInteraction {
            MsgResult answer = MsgResult::No;
            int asked = 0;
            MsgResult showMessage(const std::string&, const std::string&, MsgButtons b, MsgIcon,
                                  MsgOwner) override {
                if (b == MsgButtons::YesNo) {
                    ++asked;
                    return answer;
                }
                return MsgResult::Ok;
            }
        };
        fs::path home = dir_ / "home";
        fs::path start = dir_ / "desk";
        fs::create_directories(home);
        fs::create_directories(start);
        fs::path installed = fs::path(VORNBD_SOURCE_DIR) / "data" / "VornCfg.xml";
        Answer ui;
        // The working file where the window starts: nothing changes, nobody is asked.
        QCOMPARE(vorn::chooseStartFolder(dir_, home, installed, ui), dir_);
        // Declined: the start folder stays and nothing is made.
        QCOMPARE(vorn::chooseStartFolder(start, home, installed, ui), start);
        // The decline was the one question asked, and no folder was created.
        QCOMPARE(ui.asked, 1);
        QVERIFY(!fs::exists(home / "VornBD"));
        // No installed default: nothing to offer.
        QCOMPARE(vorn::chooseStartFolder(start, home, dir_ / "none.xml", ui), start);
        QCOMPARE(ui.asked, 1);
        // Accepted: ~/VornBD with a copy of the default working file.
        ui.answer = MsgResult::Yes;
        QCOMPARE(vorn::chooseStartFolder(start, home, installed, ui), home / "VornBD");
        QCOMPARE(fs::file_size(home / "VornBD" / "VornCfg.xml"), fs::file_size(installed));
        // Once it exists it is used without asking.
        QCOMPARE(vorn::chooseStartFolder(start, home, installed, ui), home / "VornBD");
        // Once the folder exists it is used without asking, so the count stays at the two
        // questions asked before.
        QCOMPARE(ui.asked, 2);
    }

    // --version and --help answer without a window, a display or an error log.
    void versionAndHelpNeedNoWindow() {
        struct Case {
            const char* option;
            QString starts;
        };
        for (Case c : {Case{"--version", QString("vornbd ") + VORNBD_VERSION},
                       Case{"--help", QString("Usage: vornbd")}}) {
            fs::path empty = dir_ / "empty";
            fs::create_directories(empty);
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // All display variables are removed, so the option must be answered without a
            // windowing platform.
            env.remove("DISPLAY");
            env.remove("WAYLAND_DISPLAY");
            env.remove("QT_QPA_PLATFORM");
            p.setProcessEnvironment(env);
            p.setWorkingDirectory(QString::fromStdString(empty.string()));
            p.start(VORNBD_WINDOW_EXE, {c.option});
            QVERIFY(p.waitForFinished(20000));
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.exitCode(), 0);
            QVERIFY2(QString::fromLocal8Bit(p.readAllStandardOutput()).startsWith(c.starts),
                     c.option);
            QVERIFY(p.readAllStandardError().isEmpty());
            // Running in an empty folder proves that the option leaves no files behind.
            QVERIFY(fs::is_empty(empty));
        }
    }

    void addressControlLoads() {
        setAt<uint32_t>("ProfileSettings/Profile1/NetworkSettings/SubnetMask", 0x0A010203u);
        select(entryNamed("NetworkSettings"));
        auto* ip = control<CVornIPAddress>(rowOf("IPAddress"));
        // The stored IPAddress shows as blank fields.
        QVERIFY(ip->isBlank());
        auto* mask = control<CVornIPAddress>(rowOf("SubnetMask"));
        // A stored 0x0A010203 loads as 10 in the first octet and 3 in the last, and loading does
        // not enable Apply.
        QCOMPARE(mask->field(0)->text(), QString("10"));
        QCOMPARE(mask->field(3)->text(), QString("3"));
        QCOMPARE(mask->address(), 0x0A010203u);
        QVERIFY(!form()->applyButton()->isEnabled());
        QTest::keyClicks(ip->field(0), "7");
        QVERIFY(form()->applyButton()->isEnabled());
    }

    void endToEndEditSaveReopen() { editSaveReopen(false); }
    void endToEndUnderDecimalComma() {
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
            QSKIP("de_DE.UTF-8 locale not generated");
        }
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        editSaveReopen(true);
        // Both the C library locale and Qt's default locale are set to German around the run and
        // restored after it.
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(QLocale::c());
    }

  private:
    void editSaveReopen(bool decimal) {
        select(entryNamed(decimal ? "AdvancedWLANSettings" : "WLANSettings"));
        auto* edit = control<CVornEdit>(rowOf(decimal ? "SurplusBandwidth" : "SSID"));
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, decimal ? "2.5" : "Floor 7");
        QVERIFY(form()->unappliedChanges);
        // The mouse click on Apply clears the unapplied state and stars the untitled title.
        QTest::mouseClick(form()->applyButton(), Qt::LeftButton);
        QVERIFY(!form()->unappliedChanges);
        QCOMPARE(frame_->windowTitle(), QString("Untitled* - VornBD"));
        ui_->savePaths.push_back((dir_ / "site.xml").string());
        ui_->passwords.push_back("pw");
        // Save As takes its path and a new password from the script. The last password request
        // must be for a new password.
        QVERIFY(doc_->OnFileSaveAs());
        QCOMPARE(frame_->windowTitle(), QString("site.xml - VornBD"));
        QCOMPARE(ui_->purposes.back(), PasswordPurpose::New);
        // The file holds the value in the file format's own notation.
        std::ifstream in((dir_ / "site.xml").string(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string xml;
        // The saved file is decoded with the same password and must return 0. The value inside
        // must be written with a decimal point even under the German locale.
        QCOMPARE(readDocumentFile(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size(), "pw", &xml),
                 0);
        QVERIFY(xml.find(decimal ? "<SurplusBandwidth>2.500000</SurplusBandwidth>"
                                 : "<SSID>Floor 7</SSID>") != std::string::npos);
        // Opening the saved file asks for its password again, so one more is queued.
        ui_->passwords.push_back("pw");
        QVERIFY(doc_->FileNew());
        QVERIFY(doc_->FileOpen((dir_ / "site.xml").string()));
        select(entryNamed(decimal ? "AdvancedWLANSettings" : "WLANSettings"));
        QCOMPARE(control<CVornEdit>(rowOf(decimal ? "SurplusBandwidth" : "SSID"))->text(),
                 QString(decimal ? "2.500000" : "Floor 7"));
    }
};

// The single shared record that startWindow hands to each new document.
ConfigurationRecord UiTest::record_;

// QTEST_MAIN creates the application and runs each private slot. The moc include is needed because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(UiTest)
#include "ui_test.moc"
