// The document lifecycle, headless: the scripted user answers every dialog.
#include "app/bulk_export.h"
#include "app/document.h"
#include "app/faults.h"
#include "app/field_model.h"
#include "app/files.h"
#include "app/messages.h"
#include "app/record_text.h"
#include "app/startup.h"
#include "app/store_files.h"
#include "store/cipher.h"
#include "store/codec.h"
#include "store/transform.h"
#include "app/error_log.h"
#include "xml/reader.h"
#include "xml/writer.h"

#include "failing_new.h"
#include "fake_ui.h"
#include "test_util.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <sys/xattr.h>
#include <unistd.h>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// Field path of Profile1's SSID. Most tests change this one setting and read it back. The working
// file copied in at SetUp holds "VornVoice" there, so that value shows the template was loaded.
const std::string kSsid = "ProfileSettings/Profile1/WLANSettings/SSID";

// Each test gets a fresh temporary folder holding a copy of the working file, a FakeUi scripted
// through expect, password, savePath and openPath, and a document bound to that folder and to the
// shared record. Tests queue every dialog answer and message before the call that shows it.
class DocTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the template must be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/vornbd-doc-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        // Every test starts from the same working file, copied from the data folder of the source
        // tree named by the macro. The document's New then reads this copy, never the source file.
        fs::copy_file(fs::path(VORNBD_SOURCE_DIR) / "data" / "VornCfg.xml", dir_ / "VornCfg.xml");
        setDebugLogStream(nullptr);
        ui_ = std::make_unique<FakeUi>();
        // record_ is static and so lives across tests. Zeroing it here is what keeps one test's
        // edits from reaching the next.
        std::memset(&record_, 0, sizeof record_);
        // The document keeps a pointer to record_. The record is static, so it outlives every
        // document made here.
        doc_ = std::make_unique<CMyVornBDDoc>(dir_, &record_);
    }
    void TearDown() override {
        // Teardown runs in the reverse order of SetUp: the document first, then the fake UI, then
        // the folder with everything the test wrote.
        doc_.reset();
        ui_.reset();
        fs::remove_all(dir_);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // An ASSERT inside a helper returns only from the helper. A failed New still lets the calling
    // test run on, and gtest records the failure.
    void newDocument() { ASSERT_TRUE(doc_->OnNewDocument()); }
    // Saves under a new name with a new password.
    void saveAs(const std::string& name, const std::string& password) {
        ui_->savePath(path(name));
        ui_->password(password);
        ASSERT_TRUE(doc_->OnFileSaveAs());
    }
    // Writes straight into the record, as if the user had edited a field, then tells the document
    // the change was applied. This is what puts the modified mark "*" on the title, as the later
    // checks of title() rely on.
    void apply(const std::string& fieldPath, const std::string& text) {
        setText(record_, fieldPath, text);
        doc_->MarkApplied();
    }
    // The result is sorted by byte value, so upper case comes before lower case. For example
    // "VornCfg.xml" sorts before "error.txt", and "WLAN00146E0A1B03.xml" before
    // "WLAN00146e0a1b02.xml". Expected lists in the tests are written in that order.
    std::vector<std::string> filesInDir() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) {
            if (e.path().filename() != ".vornbd.lock") { // the folder's lock, never an export
                names.push_back(e.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Decodes an export file back to its XML with readExportFile, and fails the test when the
    // result is not 0. On failure the returned text may be empty, which the cancelled-export test
    // checks against.
    std::string xmlOf(const std::string& file) {
        std::vector<unsigned char> bytes;
        std::string raw = readFile(file);
        std::string xml;
        EXPECT_EQ(
            readExportFile(reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), &xml), 0)
            << file;
        return xml;
    }
    // Error messages of the document come with an empty caption and a single OK button. The owner
    // defaults to None, and callers pass MainWindow where the message is tied to the window.
    void expectStop(const std::string& text, MsgOwner owner = MsgOwner::None) {
        ui_->expect(text, "", MsgButtons::Ok, MsgIcon::Error, owner);
    }
    // This one message of the document comes without an icon.
    void expectWriteRefused() {
        ui_->expect("Failed to open the specified file for write!", "", MsgButtons::Ok,
                    MsgIcon::None, MsgOwner::MainWindow);
    }

    fs::path dir_;
    std::unique_ptr<FakeUi> ui_;
    // Shared by all DocTest tests. SetUp clears it, and the document and the checks reach it
    // through the same object.
    static ConfigurationRecord record_;
    std::unique_ptr<CMyVornBDDoc> doc_;
};
ConfigurationRecord DocTest::record_;

// Copies the record's raw bytes, kRecordSize of them, so a whole record can be compared byte for
// byte before and after a failed operation.
std::string snapshot(const ConfigurationRecord& r) {
    return std::string(reinterpret_cast<const char*>(r.bytes), kRecordSize);
}

TEST_F(DocTest, NewLoadsTheWorkingFileWithoutAPassword) {
    // Renaming to a mixed-case name shows that New finds the working file whatever the letter case
    // of its name.
    fs::rename(path("VornCfg.xml"), path("vorncfg.XML"));
    newDocument();
    EXPECT_EQ(getText(record_, kSsid), "VornVoice");
    // New reads the working file as plain XML, so the fake UI recorded no password request.
    EXPECT_TRUE(ui_->passwordPurposes.empty());
    EXPECT_EQ(doc_->pathName(), "");
    EXPECT_EQ(doc_->title(), "Untitled");
    EXPECT_EQ(doc_->password(), "");
    // A successful New counts as exactly one document change reported to the UI.
    EXPECT_EQ(ui_->documentChanges, 1);
}

TEST_F(DocTest, NewWithoutWorkingFileFailsNamingThePath) {
    fs::remove(path("VornCfg.xml"));
    // The warning names the full path and the system's reason text. The test expects no document
    // to result, so New returns false.
    ui_->expect("Cannot open the file \"" + path("VornCfg.xml") + "\":\nNo such file or directory",
                "Vorn Buld Deployment", MsgButtons::Ok, MsgIcon::Warning, MsgOwner::MainWindow);
    EXPECT_FALSE(doc_->OnNewDocument());
}

TEST_F(DocTest, SaveAsOpenAndPasswords) {
    newDocument();
    apply(kSsid, "Floor3");
    EXPECT_EQ(doc_->title(), "Untitled*");
    saveAs("site.xml", "s3cret");
    EXPECT_EQ(ui_->passwordPurposes.back(), PasswordPurpose::New);
    EXPECT_EQ(doc_->title(), "site.xml");
    EXPECT_FALSE(doc_->isModified());
    std::string saved = readFile(path("site.xml"));
    // "Floor3" is absent from the saved bytes, so the value was not written as plain text.
    EXPECT_EQ(saved.find("Floor3"), std::string::npos); // encrypted
    // A saved document is readable and writable by its owner only (0600). Exports, checked later,
    // are 0666 less the umask instead.
    EXPECT_EQ(fs::status(path("site.xml")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Right password.
    ui_->password("s3cret");
    ASSERT_TRUE(doc_->FileOpen(path("site.xml")));
    EXPECT_EQ(ui_->passwordPurposes.back(), PasswordPurpose::Existing);
    EXPECT_EQ(getText(record_, kSsid), "Floor3");

    // Wrong password: two messages, and the open document stays exactly as it was.
    apply(kSsid, "Edited");
    std::string before = snapshot(record_);
    ui_->expect("Save changes to " + path("site.xml") + "?", "Vorn Buld Deployment",
                MsgButtons::YesNoCancel, MsgIcon::Question, MsgOwner::MainWindow, MsgResult::No);
    ui_->password("wrong");
    // A wrong password produces two messages: first the decryption failure, then the stop. Both
    // are queued before the call.
    ui_->expect("Decrypting xml configuration file failed");
    expectStop("Invalid Document Password!");
    EXPECT_FALSE(doc_->FileOpen(path("site.xml")));
    EXPECT_EQ(snapshot(record_), before);
    // A failed open keeps the old password, the old title with its mark, and the modified state,
    // as well as the record bytes.
    EXPECT_EQ(doc_->password(), "s3cret");
    EXPECT_EQ(doc_->title(), "site.xml*");
    EXPECT_TRUE(doc_->isModified());

    // Empty password: the file is read as plain text, which does not bind.
    ui_->expect("Save changes to " + path("site.xml") + "?", "Vorn Buld Deployment",
                MsgButtons::YesNoCancel, MsgIcon::Question, MsgOwner::MainWindow, MsgResult::No);
    // With an empty password the encrypted bytes are handed to the XML parser as they are, which
    // gives the two parsing messages.
    ui_->password("");
    expectStop("XML Document Parsing Error!");
    expectStop("XML Parsing Error, check error.txt for detail");
    EXPECT_FALSE(doc_->FileOpen(path("site.xml")));
    EXPECT_EQ(snapshot(record_), before);

    // Cancelled dialog: nothing happens.
    ui_->expect("Save changes to " + path("site.xml") + "?", "Vorn Buld Deployment",
                MsgButtons::YesNoCancel, MsgIcon::Question, MsgOwner::MainWindow, MsgResult::No);
    // nullopt stands for a cancelled password dialog. No message is queued, and the open ends with
    // the current path unchanged.
    ui_->password(std::nullopt);
    EXPECT_FALSE(doc_->FileOpen(path("site.xml")));
    EXPECT_EQ(snapshot(record_), before);
    EXPECT_EQ(doc_->currentFilePath(), path("site.xml"));
}

TEST_F(DocTest, PlainFileOpenedWithAPassword) {
    newDocument();
    fs::copy_file(path("VornCfg.xml"), path("plain.xml"));
    ui_->password("pw");
    // Decrypting a file that holds plain XML fails, so a non-empty password on a plain file is
    // refused like a wrong one.
    ui_->expect("Decrypting xml configuration file failed");
    expectStop("Invalid Document Password!");
    EXPECT_FALSE(doc_->FileOpen(path("plain.xml")));
    // With an empty password it opens as plain XML.
    ui_->password("");
    EXPECT_TRUE(doc_->FileOpen(path("plain.xml")));
    EXPECT_EQ(getText(record_, kSsid), "VornVoice");
}

TEST_F(DocTest, WorkingFileOpenedUnderAnyCaseAsksNoPassword) {
    fs::rename(path("VornCfg.xml"), path("vornCFG.XML"));
    newDocument();
    EXPECT_TRUE(doc_->FileOpen(path("vornCFG.XML")));
    // The path with a "." component names the same working file and is still recognised, so again
    // no password is asked.
    EXPECT_TRUE(doc_->FileOpen((dir_ / "." / "vornCFG.XML").string())); // normalised
    EXPECT_TRUE(ui_->passwordPurposes.empty());
    EXPECT_EQ(getText(record_, kSsid), "VornVoice");
}

TEST_F(DocTest, SaveToSamePathAsksNoPasswordButCaseDifferenceDoes) {
    newDocument();
    saveAs("a.xml", "one");
    apply(kSsid, "Second");
    // Save on a document that already has a path reuses its password. That is why only the one
    // request from saveAs is counted.
    ASSERT_TRUE(doc_->OnFileSave());
    EXPECT_EQ(ui_->passwordPurposes.size(), 1u);
    ui_->password("one");
    ASSERT_TRUE(doc_->FileOpen(path("a.xml")));
    EXPECT_EQ(getText(record_, kSsid), "Second");

    // A path differing only in letter case is a new file: a password is asked.
    ui_->savePath(path("A.xml"));
    ui_->password("two");
    ASSERT_TRUE(doc_->OnFileSaveAs());
    EXPECT_EQ(ui_->passwordPurposes.back(), PasswordPurpose::New);
    EXPECT_EQ(doc_->password(), "two");
}

TEST_F(DocTest, CancelledSaveAsKeepsTheMark) {
    newDocument();
    apply(kSsid, "x");
    // A second apply does not add a second mark to the title.
    apply(kSsid, "y");
    EXPECT_EQ(doc_->title(), "Untitled*"); // one mark only
    EXPECT_EQ(doc_->pathName(), "");       // the mark is not part of the path
    // nullopt for the save path is a cancelled file dialog. Save on an untitled document goes
    // through Save As, so it ends there and returns false.
    ui_->savePath(std::nullopt);
    EXPECT_FALSE(doc_->OnFileSave());
    EXPECT_EQ(doc_->title(), "Untitled*");
    // Cancelled password prompt: nothing is saved.
    ui_->savePath(path("b.xml"));
    // A cancelled password dialog on the way to saving shows the invalid-password stop, and no
    // file is created.
    ui_->password(std::nullopt);
    expectStop("Invalid Document Password!");
    EXPECT_FALSE(doc_->OnFileSave());
    EXPECT_FALSE(fs::exists(path("b.xml")));
    EXPECT_EQ(doc_->title(), "Untitled*");
    // The save dialog was offered the XML filter, as the fake UI records the last filter passed to
    // it.
    EXPECT_EQ(ui_->lastSaveFilter, "XML Files (*.xml)");
}

TEST_F(DocTest, SaveChangesPromptAnswers) {
    newDocument();
    saveAs("c.xml", "pw");
    const std::string prompt = "Save changes to " + path("c.xml") + "?";
    // Queues the save-changes question, which names the document's own path, together with the
    // answer the scripted user gives.
    auto ask = [&](MsgResult answer) {
        ui_->expect(prompt, "Vorn Buld Deployment", MsgButtons::YesNoCancel, MsgIcon::Question,
                    MsgOwner::MainWindow, answer);
    };
    // Cancel: New does not happen.
    apply(kSsid, "Changed");
    ask(MsgResult::Cancel);
    // Cancel stops FileNew completely: it returns false and the edited record stays as it was.
    EXPECT_FALSE(doc_->FileNew());
    EXPECT_EQ(getText(record_, kSsid), "Changed");
    // Yes: saved under its own path without a password question, then New runs.
    ask(MsgResult::Yes);
    // Yes saves to c.xml under its stored password, then New reloads the working file, so the SSID
    // is back to the template value.
    EXPECT_TRUE(doc_->FileNew());
    EXPECT_EQ(getText(record_, kSsid), "VornVoice");
    ui_->password("pw");
    ASSERT_TRUE(doc_->FileOpen(path("c.xml")));
    EXPECT_EQ(getText(record_, kSsid), "Changed");
    // Two password requests: the Save As and this open. The Yes save asked none.
    EXPECT_EQ(ui_->passwordPurposes.size(), 2u); // the Save As and this open
    // No: discarded.
    apply(kSsid, "Dropped");
    ask(MsgResult::No);
    // No discards the edit, and CanClose lets the document close.
    EXPECT_TRUE(doc_->CanClose());
}

TEST_F(DocTest, UnappliedChangesQuestion) {
    newDocument();
    saveAs("d.xml", "pw");
    // The fake UI reports edits not yet applied. Every action that needs the record asks first,
    // and No cancels that action.
    ui_->unapplied = true;
    ui_->expect("Changes have not been applied. Do you want to continue without apply?", "WARNING",
                MsgButtons::YesNo, MsgIcon::Warning, MsgOwner::None, MsgResult::No);
    EXPECT_FALSE(doc_->OnFileSave());
    EXPECT_TRUE(ui_->unapplied);
    // The unary plus turns each captureless lambda into a plain function pointer. That gives the
    // initializer list a single element type, so the loop can run over all three actions.
    for (auto action : {+[](CMyVornBDDoc& d) { return d.OnDefaultExport(); },
                        +[](CMyVornBDDoc& d) { return d.CanClose(); },
                        +[](CMyVornBDDoc& d) { return d.OnBulkExport("x.csv"); }}) {
        ui_->expect("Changes have not been applied. Do you want to continue without apply?",
                    "WARNING", MsgButtons::YesNo, MsgIcon::Warning, MsgOwner::None, MsgResult::No);
        EXPECT_FALSE(action(*doc_));
    }
    // Answering No to the default export left no export file behind.
    EXPECT_FALSE(fs::exists(path("WLANDefault.xml")));
    ui_->expect("Changes have not been applied. Do you want to continue without apply?", "WARNING",
                MsgButtons::YesNo, MsgIcon::Warning, MsgOwner::None, MsgResult::Yes);
    // Yes continues the save. The fake UI's unapplied flag is cleared afterwards, as the next
    // check shows.
    EXPECT_TRUE(doc_->OnFileSave());
    EXPECT_FALSE(ui_->unapplied);
}

// The open reads the whole file: a working file with a long comment before its first tag (past
// the 100 KB the window once read into a fixed buffer) opens as it is.
TEST_F(DocTest, LongWorkingFileOpensWhole) {
    std::string xml = readFile(path("VornCfg.xml"));
    // Puts a comment of 150000 dashes, past 100 KB, in front of the document's first tag before
    // New reads the file.
    std::ofstream(path("VornCfg.xml"), std::ios::binary)
        << "<!-- " + std::string(150000, '-') + " -->\n" + xml;
    newDocument();
    // Reads the value through the field table, findField and fieldValueText, instead of getText,
    // for a second view of the same record.
    EXPECT_EQ(vorn::fieldValueText(*vorn::findField(kSsid), record_), "VornVoice");
}

TEST_F(DocTest, FailedOpensLeaveTheDocumentAsItWas) {
    newDocument();
    saveAs("keep.xml", "pw");
    apply(kSsid, "Unsaved");
    std::string before = snapshot(record_);

    // Three bad inputs: an empty file, a document with a different root element, and a document
    // whose value "Maybe" is not an allowed one and whose elements are never closed.
    std::ofstream(path("empty.xml")).close();
    std::ofstream(path("usb.xml")) << "<USBSettings><DHCPEnabled>Yes</DHCPEnabled></USBSettings>";
    std::ofstream(path("bad.xml")) << "<ZolvoVornPhoneConfig><ProfileSettings><Profile1>"
                                      "<ProfileEnabled>Maybe</ProfileEnabled>";
    struct Case {
        std::string file;
        std::vector<std::string> stops;
    } cases[] = {
        {"empty.xml", {"Failed to read the specified XML file"}},
        {"usb.xml",
         {"XML Document Parsing Error!", "XML Parsing Error, check error.txt for detail"}},
        {"bad.xml",
         {"XML Document Parsing Error!", "XML Parsing Error, check error.txt for detail"}},
    };
    // Each failed open must leave the record, title, password and current path of keep.xml exactly
    // as they were.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ui_->expect("Save changes to " + path("keep.xml") + "?", "Vorn Buld Deployment",
                    MsgButtons::YesNoCancel, MsgIcon::Question, MsgOwner::MainWindow,
                    MsgResult::No);
        // An empty password makes each file be read as plain XML, so the failures come from
        // reading and parsing and not from decryption.
        ui_->password("");
        for (const std::string& s : c.stops) {
            expectStop(s);
        }
        EXPECT_FALSE(doc_->FileOpen(path(c.file)));
        EXPECT_EQ(snapshot(record_), before);
        EXPECT_EQ(doc_->title(), "keep.xml*");
        EXPECT_EQ(doc_->password(), "pw");
        EXPECT_EQ(doc_->currentFilePath(), path("keep.xml"));
    }
    // A file that cannot be read at all says so.
    ui_->expect("Save changes to " + path("keep.xml") + "?", "Vorn Buld Deployment",
                MsgButtons::YesNoCancel, MsgIcon::Question, MsgOwner::MainWindow, MsgResult::No);
    ui_->expect("Cannot open the file \"" + path("gone.xml") + "\":\nNo such file or directory",
                "Vorn Buld Deployment", MsgButtons::Ok, MsgIcon::Warning, MsgOwner::MainWindow);
    EXPECT_FALSE(doc_->FileOpen(path("gone.xml")));
    EXPECT_EQ(snapshot(record_), before);
    // The error log tells what went wrong, while the program runs.
    EXPECT_NE(readFile(path("error.txt")).find("[xmlParser]:Line 1, "), std::string::npos);
}

TEST_F(DocTest, ReadOnlyDocumentOpensAndSavesThroughSaveAs) {
    newDocument();
    saveAs("ro.xml", "pw");
    // With only read permission for its owner, the file can still be opened, but the save must not
    // replace it.
    fs::permissions(path("ro.xml"), fs::perms::owner_read);
    std::string bytes = readFile(path("ro.xml"));
    ui_->password("pw");
    ASSERT_TRUE(doc_->FileOpen(path("ro.xml")));
    apply(kSsid, "More");
    ui_->savePath(path("rw.xml"));
    ui_->password("pw2");
    // Save on the read-only file took the Save As path. It used the queued path rw.xml and the new
    // password, and the document now carries that path.
    EXPECT_TRUE(doc_->OnFileSave()); // went through Save As
    EXPECT_EQ(readFile(path("ro.xml")), bytes);
    EXPECT_EQ(doc_->pathName(), path("rw.xml"));
}

TEST_F(DocTest, UnreadableRecordIsNotSaved) {
    newDocument();
    saveAs("e.xml", "pw");
    std::string bytes = readFile(path("e.xml"));
    // Transmit key index 0 is outside what the schema allows for this field, so turning the record
    // into XML fails and the save is refused.
    setValue<int32_t>(record_, "ProfileSettings/Profile2/WLANSettings/WepKeysTxKey", 0);
    doc_->MarkApplied();
    expectStop("The configuration cannot be saved: "
               "ProfileSettings/Profile2/WLANSettings/WepKeysTxKey: "
               "The DI element (simple type) value doesn't meet with XML schema!",
               MsgOwner::MainWindow);
    EXPECT_FALSE(doc_->OnFileSave());
    EXPECT_EQ(readFile(path("e.xml")), bytes);
    EXPECT_EQ(doc_->title(), "e.xml*");
    std::vector<std::string> expected = {"VornCfg.xml", "e.xml", "error.txt"};
    // The refused save left no temporary or partial file in the folder.
    EXPECT_EQ(filesInDir(), expected);
}

// Passwords and keys saved onto the working file become plain text: the save names them and
// asks first; No leaves the file as it was, Yes writes it plain.
TEST_F(DocTest, SecretsOntoTheWorkingFileAreNamedAndAskedFor) {
    const std::string psk = "ProfileSettings/Profile1/WLANSettings/PreSharedKeyValue";
    const std::string pw = "ProfileSettings/Profile3/WLANSettings/Password";
    newDocument();
    std::string before = readFile(path("VornCfg.xml"));
    apply(psk, "KeyOfTheWLAN");
    apply(pw, "s3cret");
    // The question lists every secret field path on its own line, indented by two spaces, in the
    // order checked: the pre-shared key, then Profile3's password.
    std::string question = "\"" + path("VornCfg.xml") +
                           "\" is the working file and is saved as plain text, without a "
                           "password. Anyone who can read it will read these passwords and "
                           "keys:\n  " +
                           psk + "\n  " + pw + "\nSave them in plain text?";
    // No keeps the working file byte for byte and the document modified. Yes writes the key as
    // plain text into the file.
    for (MsgResult answer : {MsgResult::No, MsgResult::Yes}) {
        ui_->savePath(path("VornCfg.xml"));
        ui_->expect(question, "WARNING", MsgButtons::YesNo, MsgIcon::Warning, MsgOwner::MainWindow,
                    answer);
        bool saved = doc_->OnFileSaveAs();
        EXPECT_EQ(saved, answer == MsgResult::Yes);
        std::string now = readFile(path("VornCfg.xml"));
        if (answer == MsgResult::No) {
            EXPECT_EQ(now, before);
            EXPECT_TRUE(doc_->isModified());
        } else {
            EXPECT_NE(now.find("<PreSharedKeyValue>KeyOfTheWLAN</PreSharedKeyValue>"),
                      std::string::npos);
        }
    }
    // Without a secret nothing is asked.
    apply(psk, "");
    apply(pw, "");
    ui_->savePath(path("VornCfg.xml"));
    EXPECT_TRUE(doc_->OnFileSaveAs());
}

TEST_F(DocTest, EmptyPasswordAndWorkingFileSavesStayPlain) {
    newDocument();
    // Save As onto the working file: no password, plain XML that New reads again.
    apply(kSsid, "Template2");
    ui_->savePath(path("VornCfg.xml"));
    // Saving onto the working file under its own name asks for no password and writes readable XML
    // containing the new SSID.
    ASSERT_TRUE(doc_->OnFileSaveAs());
    EXPECT_NE(readFile(path("VornCfg.xml")).find("<SSID>Template2</SSID>"), std::string::npos);
    EXPECT_TRUE(ui_->passwordPurposes.empty());
    apply(kSsid, "Template3");
    // The document's password is now empty, so Save keeps writing plain XML. New then reads the
    // working file again and sees "Template3".
    ASSERT_TRUE(doc_->OnFileSave()); // its own path, its own (empty) password
    ASSERT_TRUE(doc_->OnNewDocument());
    EXPECT_EQ(getText(record_, kSsid), "Template3");

    // A file opened with an empty password saves as plain XML under its own path.
    fs::copy_file(path("VornCfg.xml"), path("plain.xml"));
    ui_->password("");
    // A file opened with an empty password keeps that empty password. The Save that follows writes
    // plain XML, which an empty-password open reads back.
    ASSERT_TRUE(doc_->FileOpen(path("plain.xml")));
    apply(kSsid, "PlainAgain");
    ASSERT_TRUE(doc_->OnFileSave());
    ui_->password("");
    ASSERT_TRUE(doc_->FileOpen(path("plain.xml")));
    EXPECT_EQ(getText(record_, kSsid), "PlainAgain");
}

TEST_F(DocTest, SaveFollowsASymbolicLink) {
    newDocument();
    saveAs("real.xml", "pw");
    fs::create_symlink(path("real.xml"), path("link.xml"));
    ui_->password("pw");
    ASSERT_TRUE(doc_->FileOpen(path("link.xml")));
    apply(kSsid, "ViaLink");
    // The save writes through the link into real.xml, and the link itself stays a link. The reopen
    // of real.xml proves the new value arrived there.
    ASSERT_TRUE(doc_->OnFileSave());
    EXPECT_TRUE(fs::is_symlink(path("link.xml")));
    ui_->password("pw");
    ASSERT_TRUE(doc_->FileOpen(path("real.xml")));
    EXPECT_EQ(getText(record_, kSsid), "ViaLink");
}

TEST_F(DocTest, SaveOntoADirectoryOrDeviceIsRefused) {
    newDocument();
    fs::create_directory(path("folder.xml"));
    ui_->savePath(path("folder.xml"));
    ui_->password("pw");
    // A directory with the chosen name is not replaced. The write is refused with the icon-less
    // message, and the directory stays.
    expectWriteRefused();
    EXPECT_FALSE(doc_->OnFileSaveAs());
    EXPECT_TRUE(fs::is_directory(path("folder.xml")));
    // A character device is refused the same way, and /dev/null is left as it is.
    ui_->savePath("/dev/null");
    ui_->password("pw");
    expectWriteRefused();
    EXPECT_FALSE(doc_->OnFileSaveAs());
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// A save that runs out of room (a file-size limit in a child process stands in for a full
// disk): the previous document survives byte for byte and nothing else is left behind.
TEST_F(DocTest, FailedSaveKeepsThePreviousFile) {
    newDocument();
    saveAs("full.xml", "pw");
    std::string bytes = readFile(path("full.xml"));
    // The lambda's result decides whether the helper passes. It holds only when the save failed
    // and exactly one message, the "File too large" error, was shown.
    EXPECT_TRUE(passesWithFileSizeLimit(4096, [&] {
        apply(kSsid, "Lost");
        ui_->expect("Failed to write \"" + path("full.xml") + "\": File too large", "",
                    MsgButtons::Ok, MsgIcon::Error, MsgOwner::MainWindow);
        bool saved = doc_->OnFileSave();
        return !saved && ui_->shown.size() == 1;
    }));
    // Back in the test, the earlier document is unchanged and no temporary file is left in the
    // folder.
    EXPECT_EQ(readFile(path("full.xml")), bytes);
    std::vector<std::string> expected = {"VornCfg.xml", "error.txt", "full.xml"};
    EXPECT_EQ(filesInDir(), expected);
}

TEST_F(DocTest, DefaultExportTwice) {
    newDocument();
    for (int i = 0; i < 2; ++i) {
        apply(kSsid, "Run" + std::to_string(i));
        // The success message has a trailing blank and the caption "Success". Buttons and icon
        // take the defaults of expect.
        ui_->expect("WLANDefault.xml is successfully created! ", "Success");
        ASSERT_TRUE(doc_->OnDefaultExport());
        std::string xml = xmlOf(path("WLANDefault.xml"));
        // The export decodes to exactly the XML that writeXmlString makes from the current record
        // under the root name.
        EXPECT_EQ(xml, writeXmlString(rootList(), kRootName, &record_));
        EXPECT_NE(xml.find("<SSID>Run" + std::to_string(i) + "</SSID>"), std::string::npos);
    }
    // The second export replaced the first under the same name, so only one export file exists.
    std::vector<std::string> expected = {"VornCfg.xml", "WLANDefault.xml", "error.txt"};
    EXPECT_EQ(filesInDir(), expected);
    // Export files are for a daemon of another user to serve: 0666 less the umask.
    struct stat st {};
    ASSERT_EQ(::stat(path("WLANDefault.xml").c_str(), &st), 0);
    // The mask 07777 keeps the permission bits together with setuid, setgid and sticky, so any of
    // those set would also fail the check.
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~files::processUmask());
}

// What the window writes again without a change is left alone (inode and time kept); its
// exports take the folder's lock, as every writer of the folder does.
TEST_F(DocTest, UnchangedFilesAreLeftAloneAndExportsTakeTheFolderLock) {
    newDocument();
    saveAs("site.xml", "pw");
    // Identifies a file by inode and modification time in nanoseconds. Replacing the file changes
    // the inode, and rewriting it in place changes the time.
    auto stateOf = [&](const std::string& name) {
        struct stat st {};
        EXPECT_EQ(::stat(path(name).c_str(), &st), 0) << name;
        return std::make_pair(st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
    };
    ui_->expect("WLANDefault.xml is successfully created! ", "Success");
    ASSERT_TRUE(doc_->OnDefaultExport());
    auto site = stateOf("site.xml");
    auto exported = stateOf("WLANDefault.xml");
    ::usleep(20000);
    // Neither this save nor the export that follows changes anything, so both files must keep
    // their inode and time.
    ASSERT_TRUE(doc_->OnFileSave());
    ui_->expect("WLANDefault.xml is successfully created! ", "Success");
    ASSERT_TRUE(doc_->OnDefaultExport());
    EXPECT_EQ(stateOf("site.xml"), site);
    EXPECT_EQ(stateOf("WLANDefault.xml"), exported);
    // A change is written.
    apply(kSsid, "Changed");
    ASSERT_TRUE(doc_->OnFileSave());
    EXPECT_NE(stateOf("site.xml"), site);

    // Another writer holds the folder: the export waits, then fails naming it.
    files::FolderLock held;
    files::FolderLockOptions options;
    options.wait = std::chrono::seconds(0);
    ASSERT_TRUE(held.acquire(dir_, options));
    ui_->expect(std::string("EncryptConfigData failed\n") + dir_.string() +
                ": folder busy (process " + std::to_string(::getpid()) + " is writing into it)");
    EXPECT_FALSE(doc_->OnDefaultExport());
    // The refused export did not touch the previous export file.
    EXPECT_EQ(stateOf("WLANDefault.xml"), exported);
}

TEST_F(DocTest, DefaultExportFailureKeepsThePreviousFile) {
    newDocument();
    // A directory stands where the export should go. The export fails with the system's "Is a
    // directory" text and leaves the directory in place.
    fs::create_directory(path("WLANDefault.xml"));
    ui_->expect("EncryptConfigData failed\n" + path("WLANDefault.xml") + ": Is a directory");
    EXPECT_FALSE(doc_->OnDefaultExport());
    EXPECT_TRUE(fs::is_directory(path("WLANDefault.xml")));
}

void writeCsv(const std::string& file, const std::string& text) {
    // Binary mode writes the text byte for byte, so "\r\n" line ends and encoded bytes reach the
    // list unchanged.
    std::ofstream out(file, std::ios::binary);
    out << text;
}

TEST_F(DocTest, BulkExportWritesOneFilePerPhoneAndRestoresTheRecord) {
    newDocument();
    setText(record_, "ProfileSettings/Profile1/WLANSettings/Username", "admin");
    setText(record_, "ProfileSettings/Profile1/WLANSettings/Password", "adminpw");
    std::string before = snapshot(record_);
    // The first row has extra commas, which become part of the password. The blank line is
    // skipped. Rows 4 and 5 lack cells, and row 4's MAC is lower case.
    writeCsv(path("phones.csv"), "MAC,Username,Password\r\n"
                                 "00146E0A1B01,alice,pw,with,commas\r\n"
                                 "\r\n"
                                 "00146e0a1b02,bob\r\n"
                                 "00146E0A1B03\r\n");
    // With no path argument, OnBulkExport asks the open dialog, which the fake UI answers with
    // this path.
    ui_->openPath(path("phones.csv"));
    // Rows without a Password cell are exported as before, and the report says so in place
    // of the success message.
    ui_->expect("3 of 3 files were written: 3 created.\n"
                "Line 4, MAC \"00146e0a1b02\": warning: the row has no Password cell; the "
                "password is empty\n"
                "Line 5, MAC \"00146E0A1B03\": warning: the row has no Username and Password "
                "cells; both are empty\n"
                "2 rows were exported with a warning.",
                "Bulk Export", MsgButtons::Ok, MsgIcon::Warning, MsgOwner::MainWindow);
    // With warnings, the report replaces the success message and the call still returns true.
    ASSERT_TRUE(doc_->OnBulkExport());
    EXPECT_EQ(doc_->lastBulkResult().warnings.size(), 2u);
    EXPECT_EQ(ui_->progressCaption, "Bulk Export");
    EXPECT_EQ(ui_->progressText, "Creating Config Files");
    // One progress step per exported row: three rows, three steps. The progress window is closed
    // at the end.
    EXPECT_EQ(ui_->progressSteps, 3);
    EXPECT_FALSE(ui_->progressOpen);
    // The export fills in each phone's values on the way but hands the record back byte for byte
    // as it was.
    EXPECT_EQ(snapshot(record_), before);

    struct Expect {
        const char* file;
        const char* user;
        const char* password;
    } rows[] = {{"WLAN00146E0A1B01.xml", "alice", "pw,with,commas"},
                {"WLAN00146e0a1b02.xml", "bob", ""},
                {"WLAN00146E0A1B03.xml", "", ""}};
    for (const Expect& e : rows) {
        SCOPED_TRACE(e.file);
        std::string xml = xmlOf(path(e.file));
        // Static, so the large record is not placed on the stack. It is zeroed on each pass so
        // values from the previous phone do not carry over.
        static ConfigurationRecord phone;
        std::memset(&phone, 0, sizeof phone);
        ASSERT_EQ(parseXmlDocument(xml.data(), xml.size(), &phone, sizeof phone, kComplexTypes,
                                   kSimpleTypes, kEnumEntries),
                  0);
        EXPECT_EQ(getText(phone, "ProfileSettings/Profile1/WLANSettings/Username"), e.user);
        EXPECT_EQ(getText(phone, "ProfileSettings/Profile1/WLANSettings/Password"), e.password);
        // Settings not named in the list keep the template's values in every phone's file.
        EXPECT_EQ(getText(phone, kSsid), "VornVoice");
    }
    // File names keep the letter case of the MAC in the list, and the list itself stays in the
    // folder.
    std::vector<std::string> expected = {"VornCfg.xml",
                                         "WLAN00146E0A1B01.xml",
                                         "WLAN00146E0A1B03.xml",
                                         "WLAN00146e0a1b02.xml",
                                         "error.txt",
                                         "phones.csv"};
    EXPECT_EQ(filesInDir(), expected);
}

// The window reads lists as spreadsheets save them, deciding the encoding by the list, and says
// so in its report when a list without a byte-order mark was read as UTF-8.
TEST_F(DocTest, BulkExportReadsListsAsSpreadsheetsSaveThem) {
    newDocument();
    const std::string user = "ProfileSettings/Profile1/WLANSettings/Username";
    struct Case {
        const char* name;
        std::string csv;
        std::string user;
        // An empty report means the plain success message is expected. Otherwise the report is
        // shown with a warning icon.
        std::string report; // empty: the success message
    } cases[] = {
        {"LibreOffice, UTF-8 without a byte-order mark",
         "MAC,Username,Password\n00146E0A1B01,J\xC3\xBCrgen,pw\n", "J\xFCrgen",
         "1 of 1 files were written: 1 created.\nthe list has no byte-order mark but line 2 holds UTF-8: "
         "the list was read as UTF-8."},
        {"LibreOffice, every text cell quoted",
         "\"MAC\",\"Username\",\"Password\"\n\"00146E0A1B01\",\"smith, j\",\"pw\"\n", "smith, j",
         ""},
        {"Excel, Windows-1252 with ';'", "MAC;Username;Password\r\n00146E0A1B01;J\xFCrgen;pw\r\n",
         "J\xFCrgen", ""},
        {"Excel, CSV UTF-8", "\xEF\xBB\xBFMAC,Username,Password\r\n00146E0A1B01,Zo\xC3\xAB,pw\r\n",
         "Zo\xEB", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeCsv(path("list.csv"), c.csv);
        if (c.report.empty()) {
            // Bulk success uses the literal text "WLAN<MAC>.xml" with a trailing blank.
            ui_->expect("WLAN<MAC>.xml files are successfully created! ", "Success");
        } else {
            ui_->expect(c.report, "Bulk Export", MsgButtons::Ok, MsgIcon::Warning,
                        MsgOwner::MainWindow);
        }
        EXPECT_TRUE(doc_->OnBulkExport(path("list.csv")));
        std::string xml = xmlOf(path("WLAN00146E0A1B01.xml"));
        static ConfigurationRecord phone;
        std::memset(&phone, 0, sizeof phone);
        ASSERT_EQ(parseXmlDocument(xml.data(), xml.size(), &phone, sizeof phone, kComplexTypes,
                                   kSimpleTypes, kEnumEntries),
                  0);
        EXPECT_EQ(getText(phone, user), c.user);
    }
}

// The window's Bulk Export reads the columns of a list and makes the same bytes as the engine
// run as the command-line tool runs it (several threads, no row limit).
TEST_F(DocTest, BulkExportWithColumnsMatchesTheEngine) {
    newDocument();
    const std::string net = "ProfileSettings/Profile1/NetworkSettings/";
    // Header columns after the three fixed ones are full field paths. Each row's cells set those
    // fields for that phone only.
    std::string csv = "MAC,Username,Password," + net + "DHCPEnabled," + net + "IPAddress," + net +
                      "SubnetMask," + kSsid + "\n";
    for (int i = 1; i <= 20; ++i) {
        char line[128];
        std::snprintf(line, sizeof line,
                      "00146E0A1B%02d,user%d,\"p,w%d\",No,10.3.0.%d,255.255.255.0,%s\n", i, i, i, i,
                      i % 2 == 0 ? "Even" : "");
        csv += line;
    }
    writeCsv(path("columns.csv"), csv);
    std::string before = snapshot(record_);
    ui_->expect("WLAN<MAC>.xml files are successfully created! ", "Success");
    ASSERT_TRUE(doc_->OnBulkExport(path("columns.csv")));
    EXPECT_EQ(snapshot(record_), before); // the open configuration holds no phone's values

    fs::path engineDir = dir_ / "engine";
    fs::create_directory(engineDir);
    // Runs the same list through the engine directly, with three jobs, into a separate folder, so
    // its output can be compared file by file with the window's.
    BulkCsvReader reader;
    ASSERT_EQ(reader.open(path("columns.csv")), BulkCsvReader::OpenResult::Ok);
    BulkRunOptions options;
    options.folder = engineDir;
    options.jobs = 3;
    BulkRunResult run;
    ASSERT_TRUE(runBulkExport(record_, reader, options, &run));
    EXPECT_EQ(run.written, 20);
    for (int i = 1; i <= 20; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "WLAN00146E0A1B%02d.xml", i);
        SCOPED_TRACE(name);
        std::string window = readFile(path(name));
        ASSERT_FALSE(window.empty());
        // The window's file and the engine's file have identical bytes for every phone.
        EXPECT_EQ(window, readFile((engineDir / name).string()));
        std::string xml = xmlOf(path(name));
        EXPECT_NE(xml.find("<IPAddress>10.3.0." + std::to_string(i) + "</IPAddress>"),
                  std::string::npos);
        std::string ssid = i % 2 == 0 ? "<SSID>Even</SSID>" : "<SSID>VornVoice</SSID>";
        // The first <SSID> in the document is Profile1's. An empty cell on an odd row leaves the
        // template value there.
        EXPECT_EQ(xml.substr(xml.find("<SSID>"), ssid.size()), ssid); // Profile1's
        EXPECT_NE(xml.find("<Password>p,w" + std::to_string(i) + "</Password>"), std::string::npos);
    }
}

TEST_F(DocTest, BulkExportRefusesBadRowsAndReportsThem) {
    newDocument();
    // The bad rows, one each: a path-like MAC, a non-hex digit, 13 digits, a repeat that differs
    // only in case, a 33-character user, a 33-character password, and a 250-character line (13 +
    // 237). The rows with ...01 and ...08 are good.
    std::string text = "\xEF\xBB\xBFMAC,Username,Password\n"
                       "00146E0A1B01,alice,pw\n"
                       "../x,evil,pw\n"
                       "00146E0A1B0G,bad,hex\n"
                       "00146E0A1B011,long,mac\n"
                       "00146e0a1b01,again,pw\n" +
                       std::string("00146E0A1B05,") + std::string(33, 'u') + ",pw\n" +
                       "00146E0A1B06,ok," + std::string(33, 'p') + "\n" + "00146E0A1B07," +
                       std::string(237, 'x') + "\n" + "00146E0A1B08,carol,pw\n";
    writeCsv(path("bad.csv"), text);
    // All 9 data rows are counted and 2 written. Each refused row is reported with its line and
    // the MAC as the report holds it, and the call returns false.
    ui_->expect("2 of 9 files were written: 2 created.\n"
                "Line 3, MAC \"\": the MAC is not 12 hexadecimal digits\n"
                "Line 4, MAC \"00146E0A1B0\": the MAC is not 12 hexadecimal digits\n"
                "Line 5, MAC \"00146E0A1B011\": the MAC is not 12 hexadecimal digits\n"
                "Line 6, MAC \"00146e0a1b01\": the MAC repeats an earlier row\n"
                "Line 7, MAC \"00146E0A1B05\": the user name or password is longer than 32 "
                "characters\n"
                "Line 8, MAC \"00146E0A1B06\": the user name or password is longer than 32 "
                "characters\n"
                "Line 9, MAC \"00146E0A1B07\": the line is longer than 199 characters",
                "Bulk Export", MsgButtons::Ok, MsgIcon::Warning, MsgOwner::MainWindow);
    EXPECT_FALSE(doc_->OnBulkExport(path("bad.csv")));
    std::vector<std::string> expected = {"VornCfg.xml", "WLAN00146E0A1B01.xml",
                                         "WLAN00146E0A1B08.xml", "bad.csv", "error.txt"};
    EXPECT_EQ(filesInDir(), expected);
    // Nothing was written outside the folder under the path-like MAC.
    EXPECT_FALSE(fs::exists(dir_.parent_path() / "WLAN../x.xml"));
}

TEST_F(DocTest, BulkExportStopsAt500RowsAndSaysSo) {
    newDocument();
    std::string text = "MAC,Username,Password\n";
    char mac[13];
    for (int i = 0; i < 600; ++i) {
        // Twelve hex digits: "0014" followed by i in eight digits. Row 500 is i = 499 = 0x1F3, and
        // row 501 is i = 500 = 0x1F4, which is why those two names are checked.
        std::snprintf(mac, sizeof mac, "0014%08X", i);
        text += std::string(mac) + ",user" + std::to_string(i) + ",pw\n";
    }
    writeCsv(path("many.csv"), text);
    ui_->expect(
        "500 of 500 files were written: 500 created.\nOnly the first 500 phones of the list were "
        "exported; the rest of the file was not read.",
        "Bulk Export", MsgButtons::Ok, MsgIcon::Warning, MsgOwner::MainWindow);
    // Hitting the limit makes the call return false even though every one of the 500 files was
    // written.
    EXPECT_FALSE(doc_->OnBulkExport(path("many.csv")));
    int count = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
        count += e.path().filename().string().starts_with("WLAN") ? 1 : 0;
    }
    EXPECT_EQ(count, 500);
    EXPECT_TRUE(fs::exists(path("WLAN0014000001F3.xml")));  // the 500th
    EXPECT_FALSE(fs::exists(path("WLAN0014000001F4.xml"))); // the 501st
}

TEST_F(DocTest, BulkCsvHeaderRules) {
    newDocument();
    const std::string expected = "Please check file format!\nthe first line must be exactly "
                                 "MAC,Username,Password (or MAC;Username;Password, then any "
                                 "setting columns)";
    struct Case {
        const char* text;
        std::string message; // empty: ends silently
    } cases[] = {
        {"MAC,Username,Password",
         expected + " and a line end; found \"MAC,Username,Password\" without a line end"},
        {"mac,username,password\n00146E0A1B01,a,b\n",
         expected + "; found \"mac,username,password\""},
        {"", expected + "; found an empty list"},
        {"MAC,Username,Password\n", ""},
        {"MAC,Username,Password\n\n\n", ""},
        {"MAC,Username,Password\n \n\t\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        writeCsv(path("h.csv"), c.text);
        if (!c.message.empty()) {
            expectStop(c.message, MsgOwner::MainWindow);
        }
        EXPECT_FALSE(doc_->OnBulkExport(path("h.csv")));
    }
    // A list that does not exist gets its own message.
    expectStop("csv file not found", MsgOwner::MainWindow);
    EXPECT_FALSE(doc_->OnBulkExport(path("none.csv")));
}

// A list that cannot be read to its end exports nothing, and the window says where it stopped.
TEST_F(DocTest, BulkExportOfAnUnreadableListWritesNothing) {
    newDocument();
    std::string text = "MAC,Username,Password\n00146E0A1B01,alice,pw\n00146E0A1B02,bob,pw\n";
    writeCsv(path("broken.csv"), text);
    testsupport::ListReadFails faults(static_cast<long>(text.size()) - 5, EIO);
    doc_->setFaultInjector(&faults);
    expectStop("The csv file could not be read; nothing was exported.\nLine 3: " +
                   files::reason(EIO),
               MsgOwner::MainWindow);
    EXPECT_FALSE(doc_->OnBulkExport(path("broken.csv")));
    // The injector is removed before the folder is listed, so later work in this test runs
    // unfaulted.
    doc_->setFaultInjector(nullptr);
    std::vector<std::string> expected = {"VornCfg.xml", "broken.csv", "error.txt"};
    EXPECT_EQ(filesInDir(), expected);
}

TEST(SplitCsvLine, Fields) {
    CsvRow row;
    // The first two commas split the line. The password keeps the rest, commas included, and the
    // trailing line feed is dropped.
    EXPECT_TRUE(SplitCsvLine("A,B,C,D\n", &row));
    EXPECT_STREQ(row.mac, "A");
    EXPECT_STREQ(row.username, "B");
    EXPECT_STREQ(row.password, "C,D");
    // Missing cells come back empty, and a line with only a MAC is accepted.
    EXPECT_TRUE(SplitCsvLine("A", &row));
    EXPECT_STREQ(row.username, "");
    // A 13-character MAC makes the split return false and keeps only its first 12 characters.
    EXPECT_FALSE(SplitCsvLine("0123456789ABC,u,p", &row));
    EXPECT_STREQ(row.mac, "0123456789AB"); // cut, and refused by the caller
    // A 40-character password is cut to 32 characters, and the split returns false.
    EXPECT_FALSE(SplitCsvLine(("m,u," + std::string(40, 'p')).c_str(), &row));
    EXPECT_EQ(std::strlen(row.password), 32u);
}

TEST_F(DocTest, StartupFallsBackToNewAndFailsWithoutTheWorkingFile) {
    const char* noArgs[] = {"vornbd"};
    // No argument runs New, which loads the working file, and startup returns 0.
    EXPECT_EQ(runStartupCommandLine(*doc_, 1, noArgs), 0);
    EXPECT_EQ(getText(record_, kSsid), "VornVoice");
    std::string missing = path("missing.xml");
    const char* withFile[] = {"vornbd", missing.c_str()};
    ui_->expect("Cannot open the file \"" + missing + "\":\nNo such file or directory",
                "Vorn Buld Deployment", MsgButtons::Ok, MsgIcon::Warning, MsgOwner::MainWindow);
    // A file argument that cannot be opened gives the warning, yet startup still returns 0.
    EXPECT_EQ(runStartupCommandLine(*doc_, 2, withFile), 0);
    fs::remove(path("VornCfg.xml"));
    ui_->expect("Cannot open the file \"" + path("VornCfg.xml") + "\":\nNo such file or directory",
                "Vorn Buld Deployment", MsgButtons::Ok, MsgIcon::Warning, MsgOwner::MainWindow);
    // Without the working file New fails as well, and only then does startup return 1.
    EXPECT_EQ(runStartupCommandLine(*doc_, 1, noArgs), 1);
}

} // namespace

namespace {

// Faults: the previous files survive byte for byte, and nothing else is left behind.
TEST_F(DocTest, DefaultExportOntoAFullDiskKeepsThePreviousFile) {
    newDocument();
    ui_->expect("WLANDefault.xml is successfully created! ", "Success");
    ASSERT_TRUE(doc_->OnDefaultExport());
    std::string before = readFile(path("WLANDefault.xml"));
    // shown counts every message of the test. The first export's success message plus this failure
    // make two.
    EXPECT_TRUE(passesWithFileSizeLimit(4096, [&] {
        apply(kSsid, "Changed");
        ui_->expect("EncryptConfigData failed\n" + path("WLANDefault.xml") + ": File too large");
        bool ok = doc_->OnDefaultExport();
        return !ok && ui_->shown.size() == 2;
    }));
    // The earlier export survives byte for byte, and no temporary file is left in the folder.
    EXPECT_EQ(readFile(path("WLANDefault.xml")), before);
    std::vector<std::string> expected = {"VornCfg.xml", "WLANDefault.xml", "error.txt"};
    EXPECT_EQ(filesInDir(), expected);
}

TEST_F(DocTest, SaveIntoAVanishedFolder) {
    newDocument();
    fs::create_directory(path("sub"));
    saveAs("sub/doc.xml", "pw");
    fs::remove_all(path("sub"));
    apply(kSsid, "Lost");
    // The file is gone, so the save goes through Save As; the chosen folder is gone too.
    ui_->savePath(path("sub/doc.xml"));
    expectWriteRefused();
    EXPECT_FALSE(doc_->OnFileSave());
    EXPECT_TRUE(doc_->isModified());
}

// A folder made read-only: nothing can be created in it. Root writes into read-only folders
// anyway, so as root the creation failure is injected instead.
TEST_F(DocTest, ReadOnlyFolder) {
    newDocument();
    fs::create_directory(path("ro"));
    saveAs("ro/doc.xml", "pw");
    ui_->expect("WLANDefault.xml is successfully created! ", "Success");
    ASSERT_TRUE(doc_->OnDefaultExport());
    std::string before = readFile(path("ro/doc.xml"));
    std::string exportBefore = readFile(path("WLANDefault.xml"));
    bool root = ::geteuid() == 0;
    // As root, the fault injector makes file creation fail with EACCES. The 2 is passed as the
    // test gives it.
    testsupport::CreateFails noCreate(EACCES, 2);
    if (root) {
        doc_->setFaultInjector(&noCreate);
    } else {
        // Otherwise both folders lose their write bit, so neither the document's folder nor the
        // start folder can take a new file.
        fs::permissions(path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    }
    apply(kSsid, "Lost");
    expectWriteRefused();
    EXPECT_FALSE(doc_->OnFileSave());
    ui_->expect("EncryptConfigData failed\n" + path("WLANDefault.xml") +
                ": cannot create a temporary file: Permission denied");
    EXPECT_FALSE(doc_->OnDefaultExport());
    doc_->setFaultInjector(nullptr);
    // Write access is restored before the checks, so the reads succeed and TearDown can remove the
    // folder.
    fs::permissions(path("ro"), fs::perms::owner_all);
    fs::permissions(dir_, fs::perms::owner_all);
    EXPECT_EQ(readFile(path("ro/doc.xml")), before);
    EXPECT_EQ(readFile(path("WLANDefault.xml")), exportBefore);
    std::vector<std::string> expected = {"VornCfg.xml", "WLANDefault.xml", "error.txt", "ro"};
    EXPECT_EQ(filesInDir(), expected);
    // The read-only folder still holds only doc.xml: the refused save left no temporary file in
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(path("ro")), fs::directory_iterator()), 1);
}

// The working file is VornCfg.xml in the start folder itself: only the file name may differ in
// letter case, never the folder.
TEST_F(DocTest, WorkingFileIsTheStartFolderExactly) {
    fs::create_directory(path("Start"));
    fs::create_directory(path("start"));
    fs::copy_file(path("VornCfg.xml"), path("start/VornCfg.xml"));
    // A second document whose start folder is "start". It uses the same record and the same fake
    // UI as the fixture's document.
    CMyVornBDDoc other(dir_ / "start", &record_);
    ASSERT_TRUE(other.OnNewDocument());
    struct Case {
        std::string file;
        bool plain;
    } cases[] = {{path("start/VORNCFG.xml"), true},
                 {path("start/../start/vorncfg.XML"), true},
                 {path("Start/VornCfg.xml"), false},
                 {path("start/sub/VornCfg.xml"), false}};
    fs::create_directory(path("start/sub"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (!c.plain) {
            ui_->password("pw");
        }
        ASSERT_TRUE(other.OnSaveDocument(c.file));
        std::string bytes = readFile(c.file);
        // A plain save contains the root tag in readable form. An encrypted one must not.
        EXPECT_EQ(bytes.find("<ZolvoVornPhoneConfig") != std::string::npos, c.plain);
    }
}

// A record whose texts would change on the next open (a leading blank, a line feed) is not
// saved: the message names the setting and the file stays as it was.
TEST_F(DocTest, SaveRefusesValuesThatWouldNotReadBack) {
    newDocument();
    saveAs("site.xml", "pw");
    std::string before = readFile(path("site.xml"));
    // Four values that would not come back the same: blanks alone, a line break alone, and a
    // leading blank before text.
    for (const char* ssid : {" ", "  ", "\n", " Floor\n3"}) {
        SCOPED_TRACE(ssid);
        apply(kSsid, ssid);
        expectStop("The configuration cannot be saved: " + kSsid +
                       ": the value would not read back the same (leading blanks, line breaks "
                       "or characters the file cannot keep)",
                   MsgOwner::MainWindow);
        EXPECT_FALSE(doc_->OnFileSave());
        EXPECT_EQ(readFile(path("site.xml")), before);
    }
    // Blanks and line breaks among other characters read back as they are.
    apply(kSsid, "Floor\n3");
    // Blanks and line breaks among other characters pass, so this save succeeds.
    EXPECT_TRUE(doc_->OnFileSave());
}

// Saving never puts the plain configuration into a file, not even for a moment: the only
// bytes written are the encrypted document, the same bytes the command-line tool makes.
TEST_F(DocTest, SavesWriteOnlyEncryptedBytes) {
    newDocument();
    apply(kSsid, "NoPlainText");
    std::vector<std::string> written;
    // The watcher is called with every block the document writes. Each block is kept so its bytes
    // can be searched afterwards.
    testsupport::WriteWatcher watcher(
        [&](const std::string&, const void* data, std::size_t length) {
            written.emplace_back(static_cast<const char*>(data), length);
        });
    doc_->setFaultInjector(&watcher);
    saveAs("site.xml", "pw");
    ui_->expect("WLANDefault.xml is successfully created! ", "Success");
    ASSERT_TRUE(doc_->OnDefaultExport());
    doc_->setFaultInjector(nullptr);
    // Exactly two writes, the Save As and the default export, and neither holds the value or an
    // XML declaration.
    ASSERT_EQ(written.size(), 2u);
    for (const std::string& w : written) {
        EXPECT_EQ(w.find("NoPlainText"), std::string::npos);
        EXPECT_EQ(w.find("<?xml"), std::string::npos);
    }
    auto text = vorn::recordText(record_);
    ASSERT_TRUE(text);
    // Encoding the record's text again with the same password gives bytes identical to the saved
    // file, so the save is reproducible from the record and the password.
    auto same = vorn::codec::encodeDocument(text.value(), "pw");
    ASSERT_TRUE(same);
    EXPECT_EQ(readFile(path("site.xml")), std::string(same.value().begin(), same.value().end()));
}

// Another program changed the document since it was opened: the window asks before replacing.
TEST_F(DocTest, SaveAsksBeforeReplacingAFileChangedOnDisk) {
    newDocument();
    saveAs("site.xml", "pw");
    std::string theirs = "changed elsewhere";
    {
        // Overwrites the saved file behind the document's back, as another program would.
        std::ofstream out(path("site.xml"), std::ios::binary | std::ios::trunc);
        out << theirs;
    }
    apply(kSsid, "Mine");
    ui_->expect("The file \"" + path("site.xml") +
                    "\" was changed by another program since it was opened or saved here. "
                    "Replace it with this configuration?",
                msg::kWarningCaption, MsgButtons::YesNo, MsgIcon::Warning, MsgOwner::MainWindow,
                MsgResult::No);
    // No keeps the other program's bytes, and the save returns false.
    EXPECT_FALSE(doc_->OnFileSave());
    EXPECT_EQ(readFile(path("site.xml")), theirs);
    ui_->expect("The file \"" + path("site.xml") +
                    "\" was changed by another program since it was opened or saved here. "
                    "Replace it with this configuration?",
                msg::kWarningCaption, MsgButtons::YesNo, MsgIcon::Warning, MsgOwner::MainWindow,
                MsgResult::Yes);
    EXPECT_TRUE(doc_->OnFileSave());
    EXPECT_NE(readFile(path("site.xml")), theirs);
    // After the Yes save the file on disk is the one this document wrote, so the next save asks
    // nothing.
    EXPECT_TRUE(doc_->OnFileSave()); // our own file now: no question
}

// error.txt that is a link or a FIFO is neither followed nor waited on; the log goes to stderr.
TEST(ErrorLog, OnlyARegularFileIsOpened) {
    char tmpl[] = "/tmp/vornbd-log-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    {
        std::ofstream victim(dir / "victim.txt");
        victim << "keep me";
    }
    struct Case {
        const char* what;
        // Prepares what error.txt is before the document is built. problem is the text expected in
        // the document's report, or null for a regular file.
        std::function<void()> make;
        const char* problem;
    } cases[] = {
        {"link", [&] { fs::create_symlink(dir / "victim.txt", dir / "error.txt"); },
         "symbolic link"},
        {"fifo", [&] { ASSERT_EQ(::mkfifo((dir / "error.txt").c_str(), 0600), 0); },
         "regular file"},
        {"file", [] {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir / "error.txt");
        c.make();
        ConfigurationRecord record{};
        std::string problem;
        {
            // The document lives only in this block. It is destroyed, and error.txt released,
            // before the next case removes the file.
            CMyVornBDDoc doc(dir, &record);
            problem = doc.errorLogProblem();
        }
        if (c.problem == nullptr) {
            EXPECT_EQ(problem, "");
            EXPECT_TRUE(fs::is_regular_file(dir / "error.txt"));
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        }
        // In every case the file the link points to keeps its content.
        EXPECT_EQ(readFile((dir / "victim.txt").string()), "keep me");
    }
    fs::remove_all(dir);
}

// Cancel in the progress window stops the export after the rows in flight: the files written
// are whole, no temporary is left, and the report says the export was cancelled.
TEST_F(DocTest, CancelledBulkExportStopsCleanly) {
    newDocument();
    std::string csv = "MAC,Username,Password\n";
    char mac[13];
    for (int i = 0; i < 400; ++i) {
        std::snprintf(mac, sizeof mac, "0014%08X", i);
        csv += std::string(mac) + ",u" + std::to_string(i) + ",p\n";
    }
    {
        std::ofstream out(path("phones.csv"), std::ios::binary);
        out << csv;
    }
    // The fake UI reports Cancel after 100 progress steps. The report is not queued with expect;
    // the test reads it from shown afterwards.
    ui_->cancelAfterSteps = 100;
    ui_->openPath(path("phones.csv"));
    ui_->unscripted = true;
    EXPECT_FALSE(doc_->OnBulkExport());
    ASSERT_EQ(ui_->shown.size(), 1u);
    EXPECT_NE(ui_->shown[0].text.find("The export was cancelled"), std::string::npos)
        << ui_->shown[0].text;
    EXPECT_EQ(ui_->shown[0].caption, "Bulk Export");
    const BulkResult& r = doc_->lastBulkResult();
    EXPECT_TRUE(r.interrupted);
    EXPECT_LT(r.written, 400);
    EXPECT_GE(r.written, 1);
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
        std::string n = e.path().filename().string();
        // rfind with position 0 checks for a prefix. No temporary file starting with ".vornbd-"
        // may remain.
        EXPECT_NE(n.rfind(".vornbd-", 0), 0u) << n;
        if (n.rfind("WLAN0014", 0) == 0) {
            ++files;
            EXPECT_FALSE(xmlOf(e.path().string()).empty());
        }
    }
    // Every file that starts with the MAC prefix is counted as written, and each one decodes to a
    // non-empty document.
    EXPECT_EQ(files, r.written);
}

// Cancel while the files are renamed into a slow folder: the renames stop within a few files,
// the files renamed are the ones counted, the rest are removed unpublished, and the report counts
// them against the whole list instead of claiming success.
TEST_F(DocTest, CancelWhilePublishingStopsBetweenRenames) {
    newDocument();
    std::string csv = "MAC,Username,Password\n";
    char mac[13];
    constexpr int kRows = 120;
    for (int i = 0; i < kRows; ++i) {
        std::snprintf(mac, sizeof mac, "0014%08X", i);
        csv += std::string(mac) + ",u" + std::to_string(i) + ",p\n";
    }
    writeCsv(path("phones.csv"), csv);
    // Called before each rename of a finished file. The counter is atomic so calls from more than
    // one thread each count once. The 30th call presses Cancel, and every call sleeps 10 ms.
    struct SlowFolder : vorn::FaultInjector {
        std::atomic<int> renames{0};
        FakeUi* ui = nullptr;
        void beforeRename(const std::string&) override {
            if (++renames == 30) {
                ui->cancelPressed = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // a slow folder
        }
    } slow;
    slow.ui = ui_.get();
    doc_->setFaultInjector(&slow);
    ui_->openPath(path("phones.csv"));
    ui_->unscripted = true;
    bool ok = doc_->OnBulkExport();
    doc_->setFaultInjector(nullptr);
    EXPECT_FALSE(ok);
    const BulkResult& r = doc_->lastBulkResult();
    EXPECT_TRUE(r.interrupted);
    // At least the 30 renames before the cancel were published, and the stop came well before the
    // end: fewer than 100 of the 120.
    EXPECT_GE(r.written, 30);
    EXPECT_LT(r.written, kRows - 20) << "the renames went on after the cancel";
    // All 120 rows were read. The cancel struck while files were being published, not while rows
    // were being read.
    EXPECT_EQ(r.rows, kRows);
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
        std::string n = e.path().filename().string();
        EXPECT_NE(n.rfind(".vornbd-", 0), 0u) << n;
        files += n.rfind("WLAN0014", 0) == 0 ? 1 : 0;
    }
    // Published files match the count in the result, and no temporary file is left.
    EXPECT_EQ(files, r.written);
    ASSERT_EQ(ui_->shown.size(), 1u);
    EXPECT_EQ(ui_->shown[0].caption, "Bulk Export");
    const std::string n = std::to_string(r.written);
    // The report starts with the written count out of the whole list, followed by the cancelled
    // note.
    EXPECT_EQ(ui_->shown[0].text.rfind(n + " of " + std::to_string(kRows) + " files were written: " +
                                           n + " created; the export was cancelled.",
                                       0),
              0u)
        << ui_->shown[0].text;
}

TEST_F(DocTest, FileVanishesBetweenDialogAndOpen) {
    newDocument();
    saveAs("v.xml", "pw");
    fs::remove(path("v.xml"));
    // FileOpen with no argument takes the path from the open dialog. The file is gone by then, so
    // the warning follows and the title stays "v.xml".
    ui_->openPath(path("v.xml"));
    ui_->expect("Cannot open the file \"" + path("v.xml") + "\":\nNo such file or directory",
                "Vorn Buld Deployment", MsgButtons::Ok, MsgIcon::Warning, MsgOwner::MainWindow);
    EXPECT_FALSE(doc_->FileOpen());
    EXPECT_EQ(doc_->title(), "v.xml");
}

TEST_F(DocTest, AllocationFailuresInTheStore) {
    newDocument();
    saveAs("a.xml", "pw");
    std::string before = readFile(path("a.xml"));
    apply(kSsid, "Next");
    // Saving encrypts in memory: one allocation in the store, the ciphertext.
    struct Step {
        int n;
        std::vector<std::string> messages;
    } steps[] = {{1, {"Encrypting Xl file failed"}}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.n);
        for (const std::string& m : s.messages) {
            ui_->expect(m);
        }
        {
            // The fault lasts only for this block, so the checks after it run without injected
            // failures.
            StoreAllocationFaults faults(s.n);
            EXPECT_FALSE(doc_->OnFileSave());
        }
        // After the failed save the file keeps its bytes and no temporary file is left.
        EXPECT_EQ(readFile(path("a.xml")), before);
        std::vector<std::string> expected = {"VornCfg.xml", "a.xml", "error.txt"};
        EXPECT_EQ(filesInDir(), expected);
    }
    // Opening reads the file whole, then allocates the plaintext: that allocation failing is a
    // decryption failure and leaves the open document as it was.
    std::string record = snapshot(record_);
    // Failing the first store allocation while opening shows as a decryption failure. The record
    // keeps its bytes.
    for (int n = 1; n <= 1; ++n) {
        ui_->expect("Save changes to " + path("a.xml") + "?", "Vorn Buld Deployment",
                    MsgButtons::YesNoCancel, MsgIcon::Question, MsgOwner::MainWindow,
                    MsgResult::No);
        ui_->password("pw");
        ui_->expect("Decrypting xml configuration file failed");
        expectStop("Invalid Document Password!");
        {
            StoreAllocationFaults faults(n);
            EXPECT_FALSE(doc_->FileOpen(path("a.xml")));
        }
        EXPECT_EQ(snapshot(record_), record);
    }
}

} // namespace

// The window's Save replaces the document through the file layer: its ACL (a named user, the
// mask) is kept.
TEST_F(DocTest, SaveKeepsTheDocumentsAcl) {
    newDocument();
    saveAs("site.xml", "s3cret");
    // u::rw-, u:nobody:r--, g::---, m::r--, o::---
    const unsigned char acl[] = {2,    0, 0, 0,                          // version
                                 1,    0, 6, 0, 0xFF, 0xFF, 0xFF, 0xFF,  // user_obj rw
                                 2,    0, 4, 0, 0xFE, 0xFF, 0,    0,     // user nobody r
                                 4,    0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,  // group_obj
                                 0x10, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF,  // mask r
                                 0x20, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}; // other
    // Without ACL support in the file system the test is skipped, with the system's reason.
    if (::setxattr(path("site.xml").c_str(), "system.posix_acl_access", acl, sizeof acl, 0) != 0) {
        GTEST_SKIP() << "no POSIX ACLs here: " << files::reason(errno);
    }
    apply(kSsid, "Floor4");
    ASSERT_TRUE(doc_->OnFileSave());
    // The buffer is 16 bytes larger than the ACL, so a longer ACL after the save would show in the
    // size check.
    unsigned char now[sizeof acl + 16];
    ssize_t n = ::getxattr(path("site.xml").c_str(), "system.posix_acl_access", now, sizeof now);
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof acl));
    // The ACL read back after the save equals the one set, byte for byte.
    EXPECT_EQ(std::memcmp(now, acl, sizeof acl), 0);
}
