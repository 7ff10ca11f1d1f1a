// vornbd-cli: scripted exports, inspection and edits of VornBD files, on the same core as the
// window. Data goes to stdout, messages to stderr. Exit status: 0 success, 1 the operation
// failed, 2 usage or input error.
#include "app/bulk_csv.h"
#include "app/bulk_export.h"
#include "app/field_model.h"
#include "app/files.h"
#include "app/process.h"
#include "app/record_text.h"
#include "cli/passwords.h"
#include "port/user_interaction.h"
#include "schema/entry_table.h"
#include "schema/path.h"
#include "store/cipher.h"
#include "store/transform.h"
#include "xml/reader.h"
#include "xml/scanner.h"
#include "xml/writer.h"

#include <CLI/CLI.hpp>
#include <openssl/crypto.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

enum Exit { kOk = 0, kFailed = 1, kUsage = 2 };
constexpr std::size_t kMaxInputFile = 64u << 20;

// Messages of the core (field rules, failures) go to stderr; nothing is ever asked.
class CliInteraction final : public NullUserInteraction {
  public:
    MsgResult showMessage(const std::string& text, const std::string& caption, MsgButtons buttons,
                          MsgIcon icon, MsgOwner owner) override {
        std::string t = text;
        while (!t.empty() && t.back() == '\n') {
            t.pop_back();
        }
        std::fprintf(stderr, "vornbd-cli: %s\n", t.c_str());
        return NullUserInteraction::showMessage(text, caption, buttons, icon, owner);
    }
};

void fail(const std::string& text) {
    std::fprintf(stderr, "vornbd-cli: %s\n", text.c_str());
}

struct Loaded {
    StoredFileKind kind = StoredFileKind::Unknown;
    std::string xml;
    std::string password;
    ~Loaded() {
        OPENSSL_cleanse(xml.data(), xml.size());
        OPENSSL_cleanse(password.data(), password.size());
    }
};

int readWholeFile(const std::string& path, std::string* out) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        fail(path + ": " + files::reason(EISDIR));
        return kUsage;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        fail(path + ": " + files::reason(errno));
        return kUsage;
    }
    out->clear();
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out->append(buf, n);
        if (out->size() > kMaxInputFile) {
            std::fclose(f);
            fail(path + ": the file is too large for a configuration");
            return kUsage;
        }
    }
    bool error = std::ferror(f) != 0;
    std::fclose(f);
    if (error) {
        fail(path + ": " + files::reason(EIO));
        return kUsage;
    }
    return kOk;
}

int loadTextFromBytes(const std::string& path, const std::string& bytes, PasswordSource& passwords,
                      Loaded* out);

// The XML text held in a file of any of the three kinds.
int loadText(const std::string& path, PasswordSource& passwords, Loaded* out) {
    std::string bytes;
    if (int rc = readWholeFile(path, &bytes); rc != kOk) {
        return rc;
    }
    return loadTextFromBytes(path, bytes, passwords, out);
}

int loadTextFromBytes(const std::string& path, const std::string& bytes, PasswordSource& passwords,
                      Loaded* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    out->kind = classifyStoredFile(p, bytes.size());
    switch (out->kind) {
    case StoredFileKind::Plain:
        out->xml = bytes;
        return kOk;
    case StoredFileKind::Export:
        if (readExportFile(p, bytes.size(), &out->xml) != 0) {
            fail(path + ": the export file is damaged");
            return kFailed;
        }
        return kOk;
    case StoredFileKind::Document: {
        auto password = passwords.get(false);
        if (!password) {
            return kUsage;
        }
        out->password = *password;
        // An earlier version keyed documents with the password's bytes as given; a document
        // opened so is written back under the converted password, as the window keys it.
        const std::string* given = passwords.givenBytes();
        if (readDocumentFile(p, bytes.size(), password->c_str(), &out->xml) != 0 &&
            (given == nullptr ||
             readDocumentFile(p, bytes.size(), given->c_str(), &out->xml) != 0)) {
            fail(path + ": wrong password, or the document file is damaged");
            return kFailed;
        }
        return kOk;
    }
    case StoredFileKind::Unknown:
        break;
    }
    fail(path + ": not a VornBD file: expected an export file, a password-protected document "
                "file or plain XML");
    return kUsage;
}

// Reads the text into the record with the reader's rules; the reader's log goes to stderr.
bool bindText(const std::string& xml, ConfigurationRecord* record) {
    std::memset(record, 0, sizeof *record);
    int result = parseXmlDocument(xml.data(), xml.size(), record, kRecordSize, kComplexTypes,
                                  kSimpleTypes, kEnumEntries);
    return result == kRootComplexType;
}

int loadRecord(const std::string& path, PasswordSource& passwords, Loaded* loaded,
               ConfigurationRecord* record) {
    if (int rc = loadText(path, passwords, loaded); rc != kOk) {
        return rc;
    }
    if (!bindText(loaded->xml, record)) {
        fail(path + ": not a valid configuration (see the lines above)");
        return kFailed;
    }
    return kOk;
}

std::string recordXml(const ConfigurationRecord* record) {
    return writeXmlString(kComplexTypes[kRootComplexType].elements, kRootName, record);
}

int writeOut(const std::string& data) {
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), stdout) != data.size()) {
        return kFailed;
    }
    return std::fflush(stdout) == 0 ? kOk : kFailed;
}

void warn(const std::string& text) {
    std::fprintf(stderr, "vornbd-cli: warning: %s\n", text.c_str());
}

// Every file the tool writes for the user: the file layer's rules for chosen targets.
bool writeFile(const fs::path& target, const void* data, std::size_t length,
               const files::LockedFile* expected = nullptr) {
    files::WriteOptions options;
    options.expected = expected;
    options.warn = warn;
    vorn::Status s = files::writeFile(target, data, length, options);
    if (!s) {
        fail(s.message());
        return false;
    }
    return true;
}

bool writeFile(const fs::path& target, const std::string& data) {
    return writeFile(target, data.data(), data.size());
}

bool writeFile(const fs::path& target, const std::vector<unsigned char>& data,
               const files::LockedFile* expected = nullptr) {
    return writeFile(target, data.data(), data.size(), expected);
}

// An export file's mode from --mode (octal); refuses what would let others rewrite it.
int parseMode(const std::string& text, std::optional<mode_t>* mode) {
    if (text.empty()) {
        return kOk;
    }
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 8);
    if (end == text.c_str() || *end != '\0' || v > 07777) {
        fail("--mode " + text + ": not an octal file mode");
        return kUsage;
    }
    if (vorn::Status s = files::checkExportMode(static_cast<mode_t>(v)); !s) {
        fail("--mode " + text + ": " + s.message());
        return kUsage;
    }
    *mode = static_cast<mode_t>(v);
    return kOk;
}

// SIGINT and SIGTERM stop a bulk run between rows.
volatile std::sig_atomic_t g_stopSignal = 0;
extern "C" void onStopSignal(int signal) {
    g_stopSignal = signal;
}

// ---- get and set -----------------------------------------------------------------------

ConfigurationRecord g_record;

// The value as `get` prints it: the field model's text.
std::string valueText(const vorn::Field& field) {
    return vorn::fieldValueText(field, g_record);
}

// Stores one value with the form's rules (the field model's); the message names the field and
// what it accepts.
bool applyValue(const std::string& path, const std::string& value) {
    const vorn::Field* field = vorn::findField(path);
    if (field == nullptr) {
        fail(path + ": no such setting");
        return false;
    }
    vorn::Status s = vorn::storeFieldText(*field, &g_record, value);
    if (!s) {
        fail(s.message());
        return false;
    }
    return true;
}

// ---- bulk ------------------------------------------------------------------------------

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c); // bytes are ISO-8859-1
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A progress bar on the terminal: how much of the list has been read, rows and files so far.
void drawProgress(double fraction, long rows, long written) {
    constexpr int kWidth = 30;
    int filled = static_cast<int>(fraction * kWidth + 0.5);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), ' ');
    std::fprintf(stderr, "\r[%s] %3d%%  %ld rows, %ld files", bar.c_str(),
                 static_cast<int>(fraction * 100 + 0.5), rows, written);
    std::fflush(stderr);
}

int runBulk(const std::string& file, const std::string& csv, const std::string& outDir, int jobs,
            const std::string& reportPath, bool dryRun, std::optional<mode_t> mode,
            PasswordSource& passwords) {
    Loaded loaded;
    auto base = std::make_unique<ConfigurationRecord>();
    if (int rc = loadRecord(file, passwords, &loaded, base.get()); rc != kOk) {
        return rc;
    }
    BulkCsvReader reader;
    switch (reader.open(csv)) {
    case BulkCsvReader::OpenResult::NotFound:
        fail(csv + ": " + files::reason(reader.error()));
        return kUsage;
    case BulkCsvReader::OpenResult::ReadError:
        fail(csv + ": cannot read line 1: " + files::reason(reader.error()));
        return kFailed;
    case BulkCsvReader::OpenResult::BadHeader:
        fail(csv + ": the first line must be exactly MAC,Username,Password");
        return kUsage;
    case BulkCsvReader::OpenResult::BadColumn:
        fail(csv + ": " + reader.columnError());
        return kUsage;
    case BulkCsvReader::OpenResult::Ok:
        break;
    }
    BulkRunOptions options;
    options.folder = outDir.empty() ? fs::path(".") : fs::path(outDir);
    options.jobs = jobs;
    options.dryRun = dryRun;
    options.mode = mode;
    std::error_code ec;
    if (!fs::is_directory(options.folder, ec)) {
        fail(options.folder.string() + ": not a directory");
        return kUsage;
    }
    bool tty = ::isatty(2) != 0;
    if (tty) {
        options.progress = drawProgress;
    }
    options.cancelled = [] { return g_stopSignal != 0; };
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    BulkRunResult result;
    vorn::Status run = runBulkExport(*base, reader, options, &result);
    OPENSSL_cleanse(base.get(), sizeof *base);
    if (!run) {
        fail(run.message());
        return run.fault() == vorn::Fault::NotFound ? kUsage : kFailed;
    }
    if (reader.failed()) {
        // The rows after it were never seen: the run is a failure, in the report too.
        fail(csv + ": cannot read line " + std::to_string(reader.failedLine()) + ": " +
             files::reason(reader.error()));
        result.failures.push_back({reader.failedLine(), "",
                                   "the list could not be read from here on: " +
                                       files::reason(reader.error()),
                                   false});
    }
    if (tty) {
        drawProgress(1.0, result.rows, result.written);
        std::fputc('\n', stderr);
    }
    const std::vector<BulkRowFailure>& failures = result.failures;
    long refused = std::count_if(failures.begin(), failures.end(),
                                 [](const BulkRowFailure& f) { return f.refused; });
    long failed = static_cast<long>(failures.size()) - refused;
    std::string summary = std::to_string(result.written) +
                          (dryRun ? " files checked, " : " files written, ") +
                          std::to_string(refused) + " rows refused";
    if (failed > 0) {
        summary += ", " + std::to_string(failed) + " failed";
    }
    std::fprintf(stderr, "%s\n", summary.c_str());
    for (const std::string& note : result.notes) {
        warn(note);
    }
    for (std::size_t i = 0; i < failures.size() && i < 10; ++i) {
        std::fprintf(stderr, "  line %ld, MAC %s: %s\n", failures[i].line,
                     jsonString(failures[i].mac).c_str(), failures[i].reason.c_str());
    }
    if (failures.size() > 10) {
        std::fprintf(stderr, "  and %zu more\n", failures.size() - 10);
    }
    if (!reportPath.empty()) {
        std::string json = "{\n  \"interrupted\": " + std::string(result.interrupted ? "true" : "false") +
                           ",\n  \"rows_read\": " + std::to_string(result.rows) +
                           ",\n  \"written\": " + std::to_string(result.written) +
                           ",\n  \"refused\": " + std::to_string(refused) +
                           ",\n  \"failed\": " + std::to_string(failed) + ",\n  \"rows\": [";
        for (std::size_t i = 0; i < failures.size(); ++i) {
            const BulkRowFailure& f = failures[i];
            json += std::string(i == 0 ? "\n" : ",\n") +
                    "    {\"line\": " + std::to_string(f.line) + ", \"mac\": " + jsonString(f.mac) +
                    ", \"status\": " + (f.refused ? "\"refused\"" : "\"failed\"") +
                    ", \"reason\": " + jsonString(f.reason) + "}";
        }
        json += failures.empty() ? "]\n}\n" : "\n  ]\n}\n";
        files::WriteOptions reportOptions;
        reportOptions.target = files::Target::ExportFolder;
        vorn::Status written = files::writeFile(reportPath, json.data(), json.size(), reportOptions);
        if (!written) {
            fail(written.message());
            return kFailed;
        }
    }
    if (result.interrupted) {
        std::fprintf(stderr, "vornbd-cli: interrupted after %ld rows; %ld files written\n",
                     result.rows, result.written);
        return 128 + static_cast<int>(g_stopSignal);
    }
    return failures.empty() ? kOk : kFailed;
}

} // namespace

static int runCli(int argc, char** argv) {
    CliInteraction interaction;
    setUserInteraction(&interaction);
    redirectErrorLog(stderr); // the reader's log goes to stderr, never to error.txt
    setDebugLogStream(nullptr);

    CLI::App app{"vornbd-cli: inspect, edit and export VornBD configuration files"};
    app.require_subcommand(1);
    PasswordSource passwords;
    bool verbose = false;
    app.add_option("--password-file", passwords.passwordFile,
                   "read the document password from the first line of this file");
    app.add_flag("-v,--verbose", verbose, "print the secure store's diagnostic lines on stderr");
    app.footer("Passwords are never taken from the command line: --password-file, then the "
               "environment variable VORNBD_PASSWORD, then a prompt on the terminal.\n"
               "Exit status: 0 success, 1 the operation failed, 2 usage or input error.");

    std::string file, out, second;
    std::vector<std::string> assignments;
    std::string csv, reportPath;
    int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

    auto* show = app.add_subcommand("show", "print the XML text a file holds, byte for byte");
    show->add_option("FILE", file, "export file, document file or plain XML")->required();
    auto* check = app.add_subcommand("check", "check that a file reads as a configuration");
    check->add_option("FILE", file)->required();
    auto* print = app.add_subcommand("print", "print a file's configuration as it is written");
    print->add_option("FILE", file)->required();
    auto* get = app.add_subcommand("get", "print one value, e.g. TraceSettings/RemotePort");
    get->add_option("FILE", file)->required();
    get->add_option("PATH", second, "setting path below ZolvoVornPhoneConfig")->required();
    auto* set = app.add_subcommand("set", "change values with the form's rules");
    set->add_option("FILE", file)->required();
    set->add_option("ASSIGNMENTS", assignments, "PATH=VALUE ...")->required();
    set->add_option("--out", out, "write to this file instead of FILE");
    auto* encrypt = app.add_subcommand("encrypt", "plain XML to a password-protected document");
    encrypt->add_option("PLAIN", file)->required();
    encrypt->add_option("DOC", second)->required();
    auto* decrypt = app.add_subcommand("decrypt", "a password-protected document to plain XML");
    decrypt->add_option("DOC", file)->required();
    decrypt->add_option("PLAIN", second)->required();
    auto* exportDefault = app.add_subcommand("export-default", "write WLANDefault.xml");
    exportDefault->add_option("FILE", file)->required();
    exportDefault->add_option("--out", out, "folder for WLANDefault.xml (default: here)");
    std::string modeText;
    exportDefault->add_option("--mode", modeText,
                              "octal mode of the export file (no group/other write; default "
                              "0666 less the umask)");
    auto* bulk = app.add_subcommand("bulk", "write one WLAN<MAC>.xml per CSV row");
    bulk->add_option("FILE", file)->required();
    bulk->add_option("CSV", csv, "MAC,Username,Password list")->required();
    bulk->add_option("--out", out, "folder for the files (default: here)");
    bulk->add_option("--jobs", jobs, "threads (default: the number of cores)")
        ->check(CLI::Range(1, 256));
    bulk->add_option("--report", reportPath, "write the refused and failed rows as JSON");
    bool dryRun = false;
    bulk->add_flag("--dry-run", dryRun, "check and encrypt every row, write no files");
    bulk->add_option("--mode", modeText,
                     "octal mode of the export files (no group/other write; default 0666 less "
                     "the umask)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int rc = app.exit(e);
        return rc == 0 ? kOk : kUsage;
    }
    if (verbose) {
        setDebugLogStream(stderr);
    }
    files::processUmask(); // read once, before any thread starts
    std::optional<mode_t> exportMode;
    if (int rc = parseMode(modeText, &exportMode); rc != kOk) {
        return rc;
    }

    auto record = std::make_unique<ConfigurationRecord>();
    Loaded loaded;
    fs::path target;
    vorn::Result<files::LockedFile> lock{files::LockedFile()};
    if (show->parsed()) {
        int rc = loadText(file, passwords, &loaded);
        return rc != kOk ? rc : writeOut(loaded.xml);
    }
    if (check->parsed()) {
        return loadRecord(file, passwords, &loaded, record.get());
    }
    if (print->parsed()) {
        int rc = loadRecord(file, passwords, &loaded, record.get());
        return rc != kOk ? rc : writeOut(recordXml(record.get()));
    }
    if (get->parsed()) {
        if (int rc = loadRecord(file, passwords, &loaded, &g_record); rc != kOk) {
            return rc;
        }
    }
    if (set->parsed()) {
        // The file written is locked from before it is read until it is replaced, so two
        // changes at once both land.
        target = out.empty() ? fs::path(file) : fs::path(out);
        lock = files::lockForUpdate(target);
        if (!lock) {
            fail(lock.status().message());
            return kFailed;
        }
        std::string bytes;
        if (out.empty() && lock.value().exists()) {
            bytes = lock.value().bytes();
        } else if (int rc = readWholeFile(file, &bytes); rc != kOk) {
            return rc;
        }
        if (int rc = loadTextFromBytes(file, bytes, passwords, &loaded); rc != kOk) {
            return rc;
        }
        if (!bindText(loaded.xml, &g_record)) {
            fail(file + ": not a valid configuration (see the lines above)");
            return kFailed;
        }
    }
    if (get->parsed() || set->parsed()) {
        buildEntryTable(g_elementEntries, kBuiltinSchema, &g_record, nullptr, nullptr, nullptr);
        if (get->parsed()) {
            const vorn::Field* field = vorn::findField(second);
            if (field == nullptr) {
                fail(second + ": no such setting");
                return kUsage;
            }
            return writeOut(valueText(*field) + "\n");
        }
        for (const std::string& a : assignments) {
            std::size_t eq = a.find('=');
            if (eq == std::string::npos) {
                fail("\"" + a + "\": expected PATH=VALUE");
                return kUsage;
            }
            std::string value, error;
            if (!cliTextToLatin1(a.substr(eq + 1), &value, &error)) {
                fail(a.substr(0, eq) + ": the value " + error);
                return kUsage;
            }
            if (!applyValue(a.substr(0, eq), value)) {
                return kFailed;
            }
        }
        auto checked = vorn::recordText(g_record);
        if (!checked) {
            fail(file + ": " + checked.status().message() + "; nothing was written");
            return kFailed;
        }
        if (loaded.kind == StoredFileKind::Document &&
            !PasswordSource::acceptForDocument(loaded.password)) {
            return kUsage;
        }
        auto bytes = vorn::encodeStored(loaded.kind, checked.value(), loaded.password);
        if (!bytes) {
            fail(file + ": " + bytes.status().message());
            return kFailed;
        }
        return writeFile(target, bytes.value(), &lock.value()) ? kOk : kFailed;
    }
    if (encrypt->parsed()) {
        std::string bytes;
        if (int rc = readWholeFile(file, &bytes); rc != kOk) {
            return rc;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        if (classifyStoredFile(p, bytes.size()) != StoredFileKind::Plain) {
            fail(file + ": not plain XML");
            return kUsage;
        }
        auto password = passwords.get(true);
        if (!password || !PasswordSource::acceptForDocument(*password)) {
            return kUsage;
        }
        auto doc = vorn::codec::encodeDocument(bytes, *password);
        if (!doc) {
            fail(second + ": " + doc.status().message());
            return doc.status().fault() == vorn::Fault::Invalid ? kUsage : kFailed;
        }
        return writeFile(second, doc.value()) ? kOk : kFailed;
    }
    if (decrypt->parsed()) {
        if (int rc = loadText(file, passwords, &loaded); rc != kOk) {
            return rc;
        }
        if (loaded.kind != StoredFileKind::Document) {
            fail(file + ": not a password-protected document file");
            return kUsage;
        }
        return writeFile(second, loaded.xml) ? kOk : kFailed;
    }
    if (exportDefault->parsed()) {
        if (int rc = loadRecord(file, passwords, &loaded, record.get()); rc != kOk) {
            return rc;
        }
        fs::path folder = out.empty() ? fs::path(".") : fs::path(out);
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            fail(folder.string() + ": not a directory");
            return kUsage;
        }
        vorn::Status s = vorn::writeExportFile(*record, folder / "WLANDefault.xml", exportMode, warn);
        if (!s) {
            fail(s.message());
            return kFailed;
        }
        return kOk;
    }
    if (bulk->parsed()) {
        return runBulk(file, csv, out, jobs, reportPath, dryRun, exportMode, passwords);
    }
    return kUsage;
}

int main(int argc, char** argv) {
    vorn::hardenProcess();
    return vorn::runGuarded("vornbd-cli", [&] { return runCli(argc, argv); });
}
