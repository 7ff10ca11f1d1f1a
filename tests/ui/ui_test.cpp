// The window, offscreen, with a scripted user answering every dialog.
#include "app/document.h"
#include "app/startup.h"
#include "schema/entry_table.h"
#include "schema/path.h"
#include "store/cipher.h"
#include "store/transform.h"
#include "ui/controls.h"
#include "ui/dialogs.h"
#include "ui/input_view.h"
#include "ui/main_frame.h"
#include "ui/qt_interaction.h"
#include "ui/section_tree.h"
#include "ui/ui_context.h"

#include <QApplication>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <clocale>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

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
    bool askOpenPath(const std::string&, std::string* path) override {
        return take(openPaths, path);
    }
    bool askSavePath(const std::string&, const std::string&, std::string* path) override {
        return take(savePaths, path);
    }
    void expect(std::string text, std::string caption, MsgButtons buttons, MsgIcon icon,
                MsgResult answer = MsgResult::Ok) {
        expected.push_back({std::move(text), std::move(caption), buttons, icon, answer});
    }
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

template <typename T> T valueAt(const std::string& path) {
    ElementLocation loc;
    findElementPath(kBuiltinSchema, path, &loc);
    T v;
    std::memcpy(&v, ui::g_doc->record()->bytes + loc.offset, sizeof v);
    return v;
}

std::string textAt(const std::string& path) {
    ElementLocation loc;
    findElementPath(kBuiltinSchema, path, &loc);
    const char* p = reinterpret_cast<const char*>(ui::g_doc->record()->bytes + loc.offset);
    return std::string(p, strnlen(p, static_cast<std::size_t>(loc.element->size)));
}

template <typename T> void setAt(const std::string& path, T value) {
    ElementLocation loc;
    findElementPath(kBuiltinSchema, path, &loc);
    std::memcpy(ui::g_doc->record()->bytes + loc.offset, &value, sizeof value);
}

} // namespace

class UiTest : public QObject {
    Q_OBJECT

  private:
    fs::path dir_;
    std::unique_ptr<ScriptedInteraction> ui_;
    std::unique_ptr<CMyVornBDDoc> doc_;
    std::unique_ptr<CMainFrame> frame_;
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
    void select(int index) {
        QTreeWidgetItem* item = frame_->leftView()->itemForEntry(index);
        QVERIFY(item != nullptr);
        tree()->setCurrentItem(item);
    }
    template <typename W> W* control(int row) {
        return qobject_cast<W*>(form()->inputObjects().at(static_cast<std::size_t>(row))->control);
    }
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
        doc_ = std::make_unique<CMyVornBDDoc>(dir_, &record_);
        ui::g_doc = doc_.get();
        frame_ = std::make_unique<CMainFrame>();
        const char* args[] = {"vornbd"};
        QCOMPARE(runStartupCommandLine(*doc_, 1, args), 0);
        frame_->setDocumentTitle(QString::fromStdString(doc_->title()));
        frame_->resize(1000, 700);
        frame_->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame_.get()));
        frame_->activateWindow();
        QApplication::setActiveWindow(frame_.get());
    }

  private slots:
    void init() {
        char tmpl[] = "/tmp/vornbd-ui-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        fs::copy_file(fs::path(VORNBD_SOURCE_DIR) / "data" / "VornCfg.xml", dir_ / "VornCfg.xml");
        setDebugLogStream(nullptr);
        ui_ = std::make_unique<ScriptedInteraction>();
        setUserInteraction(ui_.get());
        startWindow();
    }
    void cleanup() {
        std::vector<std::string> unexpected = ui_->unexpected;
        std::size_t leftover = ui_->expected.size();
        frame_.reset();
        ui::g_doc = nullptr;
        doc_.reset();
        setUserInteraction(nullptr);
        ui_.reset();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            w->close();
        }
        fs::remove_all(dir_);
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
        QCOMPARE(form()->unitLabels().at(0)->geometry().topLeft(), QPoint(445, 80 + 29 + 3));
        QCOMPARE(form()->applyButton()->geometry(), QRect(370, 161, 50, 20));
        QVERIFY(!form()->applyButton()->isHidden());
        QVERIFY(!form()->applyButton()->isEnabled());
        QCOMPARE(form()->titleLabel()->text(), QString("GChannel5"));
    }

    void titleOnlySections() {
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

    void failingMiddleRowStoresTheRowsAbove() {
        select(entryNamed("TraceSettings"));
        auto* files = control<CVornComboBox>(rowOf("NumberOfFiles"));
        files->setCurrentText("5");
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
        QTest::keyClick(ssid, Qt::Key_End);
        QTest::keyClicks(ssid, "X");
        QVERIFY(form()->unappliedChanges);
        ui_->expect(kUnapplied, "WARNING", MsgButtons::YesNo, MsgIcon::Warning, MsgResult::No);
        select(entryNamed("USBSettings"));
        QCOMPARE(tree()->currentItem(), frame_->leftView()->itemForEntry(wlan));
        QCOMPARE(form()->titleLabel()->text(), QString("WLANSettings"));
        QCOMPARE(control<CVornEdit>(rowOf("SSID"))->text(), QString("VornVoiceX"));
        QCOMPARE(ui_->shown.size(), std::size_t{1}); // asked once
        ui_->expect(kUnapplied, "WARNING", MsgButtons::YesNo, MsgIcon::Warning, MsgResult::Yes);
        select(entryNamed("USBSettings"));
        QCOMPARE(form()->titleLabel()->text(), QString("USBSettings"));
        QVERIFY(!form()->unappliedChanges);
        QCOMPARE(textAt("ProfileSettings/Profile1/WLANSettings/SSID"), std::string("VornVoice"));
    }

    void tabOrderSkipsHeadingsAndWraps() {
        select(entryNamed("WLANSettings"));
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
            int width = (widest < 260 ? 232 : widest) + 30;
            int height = std::max(total, 60) + 20;
            QCOMPARE(combo->comboRect, QRect(175, combo->comboRect.top(), width, height));
            QCOMPARE(combo->width(), width);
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
        xml.replace(at, 42, "<GChannel3 enabled=\"Yes\" maxTxPower=\"20\"/>");
        std::ofstream((dir_ / "hot.xml").string()) << xml;
        ui_->passwords.push_back("");
        QVERIFY(doc_->FileOpen((dir_ / "hot.xml").string()));
        select(entryNamed("GChannel3"));
        auto* power = control<CVornComboBox>(1);
        QCOMPARE(power->count(), 17);
        QCOMPARE(power->currentText(), QString("20"));
        auto* enabled = control<CVornComboBox>(0);
        enabled->setCurrentIndex(1);
        emit enabled->activated(1);
        form()->Apply();
        const std::string ch3 =
            "ProfileSettings/Profile1/WLANSettings/AdvancedWLANSettings/GPowerSettings/GChannel3/";
        QCOMPARE(valueAt<int32_t>(ch3 + "maxTxPower"), 20);
        QCOMPARE(textAt(ch3 + "enabled"), std::string("No"));
    }

    void newPasswordDialogNeedsTwoEqualEntries() {
        CVornDialogPassword dialog(nullptr, true);
        QCOMPARE(dialog.windowTitle(), QString("XML Password"));
        dialog.edit()->setText("abc");
        dialog.confirmEdit()->setText("abd");
        QVERIFY(!dialog.okButton()->isEnabled());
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
        existing.accept(); // an empty password is allowed
        QCOMPARE(existing.result(), int(QDialog::Accepted));
    }

    void addressControlLoads() {
        setAt<uint32_t>("ProfileSettings/Profile1/NetworkSettings/SubnetMask", 0x0A010203u);
        select(entryNamed("NetworkSettings"));
        auto* ip = control<CVornIPAddress>(rowOf("IPAddress"));
        QVERIFY(ip->isBlank());
        auto* mask = control<CVornIPAddress>(rowOf("SubnetMask"));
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
        QTest::mouseClick(form()->applyButton(), Qt::LeftButton);
        QVERIFY(!form()->unappliedChanges);
        QCOMPARE(frame_->windowTitle(), QString("Untitled* - VornBD"));
        ui_->savePaths.push_back((dir_ / "site.xml").string());
        ui_->passwords.push_back("pw");
        QVERIFY(doc_->OnFileSaveAs());
        QCOMPARE(frame_->windowTitle(), QString("site.xml - VornBD"));
        QCOMPARE(ui_->purposes.back(), PasswordPurpose::New);
        // The file holds the value in the file format's own notation.
        std::ifstream in((dir_ / "site.xml").string(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string xml;
        QCOMPARE(readDocumentFile(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size(), "pw", &xml),
                 0);
        QVERIFY(xml.find(decimal ? "<SurplusBandwidth>2.500000</SurplusBandwidth>"
                                 : "<SSID>Floor 7</SSID>") != std::string::npos);
        ui_->passwords.push_back("pw");
        QVERIFY(doc_->FileNew());
        QVERIFY(doc_->FileOpen((dir_ / "site.xml").string()));
        select(entryNamed(decimal ? "AdvancedWLANSettings" : "WLANSettings"));
        QCOMPARE(control<CVornEdit>(rowOf(decimal ? "SurplusBandwidth" : "SSID"))->text(),
                 QString(decimal ? "2.500000" : "Floor 7"));
    }
};

ConfigurationRecord UiTest::record_;

QTEST_MAIN(UiTest)
#include "ui_test.moc"
