// The configuration document: the one record of the run, its password and files, and the two
// exports. Everything it needs from a window goes through the user-interaction interface.
#pragma once

#include "app/bulk_csv.h"
#include "app/document_base.h"
#include "app/files.h"
#include "schema/schema.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

constexpr std::size_t kDocumentReadBuffer = 102400;

// One row that was refused or failed in a bulk export.
struct BulkProblem {
    long line;
    std::string mac;
    std::string reason;
};

struct BulkResult {
    int rows = 0;      // data rows considered (at most 500)
    int written = 0;   // export files holding this run's bytes
    int created = 0;   // of those: new files,
    int updated = 0;   //   files replaced (or given their mode in place),
    int unchanged = 0; //   files left alone
    bool truncated = false;
    bool interrupted = false; // cancelled from the progress window
    std::vector<BulkProblem> problems;
    std::vector<BulkProblem> warnings; // rows exported, but worth a look
    std::vector<std::string> notes;    // about the run as a whole (how the list was read)
};

class CMyVornBDDoc : public CDocumentBase {
  public:
    // `startDirectory` is where the working file, the exports and the error log live.
    explicit CMyVornBDDoc(std::filesystem::path startDirectory, ConfigurationRecord* record);
    ~CMyVornBDDoc() override;
    CMyVornBDDoc(const CMyVornBDDoc&) = delete;
    CMyVornBDDoc& operator=(const CMyVornBDDoc&) = delete;

    bool OnNewDocument() override;
    bool OnOpenDocument(const std::string& path) override;
    bool OnSaveDocument(const std::string& path) override;
    void OnCloseDocument();
    bool OnFileSave();
    bool OnFileSaveAs();
    bool ConfirmUnappliedChanges() override;

    // Reads the document text of an open file: plain when the password is empty, otherwise
    // decrypted. `length` holds the capacity on entry and the text's length after. (The open
    // itself reads whole files through documentText.)
    bool ReadDocumentText(FILE* stream, const std::string& password, char* buffer,
                          std::size_t* length);
    // Binds the text into `record`; succeeds only for a ZolvoVornPhoneConfig document.
    bool ParseDocumentText(const char* buffer, std::size_t length, ConfigurationRecord* record);
    std::string PromptNewPassword();
    bool EncryptDocumentFile(FILE* stream, const std::string& password);

    // Apply in the form: the record changed and is not saved yet.
    void MarkApplied() { SetModifiedFlag(true); }

    bool OnDefaultExport();
    bool OnBulkExport(const std::string& csvPath = "");
    // Reads up to 500 rows into the row table; refused rows go to `result`. Returns the number
    // of rows to export.
    int ReadBulkCsv(const std::string& path, BulkResult* result);
    // Writes "WLAN<MAC>.xml" for one row; false with the reason when it could not.
    bool ExportForRow(const CsvRow& row, std::string* reason);

    ConfigurationRecord* record() const { return record_; }
    const std::filesystem::path& startDirectory() const { return startDirectory_; }
    // Where Default Export and Bulk Export write: the start directory unless chosen otherwise
    // for this run.
    std::filesystem::path exportFolder() const {
        return exportFolder_.empty() ? startDirectory_ : exportFolder_;
    }
    void setExportFolder(std::filesystem::path folder) { exportFolder_ = std::move(folder); }
    const std::string& currentFilePath() const { return currentFilePath_; }
    const std::string& password() const { return password_; }
    const BulkResult& lastBulkResult() const { return lastBulk_; }
    // Why error.txt could not be opened (empty when it was), for the status bar.
    const std::string& errorLogProblem() const { return errorLogProblem_; }
    const CsvRow* csvRows() const { return csvRows_; }
    int csvRowCount() const { return csvRowCount_; }
    // Tests: failures injected into the bulk export's list reading and run (app/faults.h).
    void setFaultInjector(vorn::FaultInjector* faults) { faults_ = faults; }

  private:
    std::filesystem::path workingFilePath() const;
    bool isWorkingFile(const std::string& path) const;
    // The record as text that reads back; otherwise says why and returns false.
    bool checkedDocumentText(std::string* text);
    // The window's one reading road: a file's bytes to its text (plain when the password is
    // empty, the working file; otherwise a document under the password). Empty: an empty file
    // (reported); NotDecrypted: reported as a decryption failure.
    enum class TextRead { Ok, Empty, NotDecrypted };
    TextRead documentText(const std::string& bytes, const std::string& password,
                          std::string* text);

    FILE* stream_ = nullptr;
    CsvRow csvRows_[kCsvMaxRows];
    long csvLines_[kCsvMaxRows];
    int csvRowCount_ = 0;
    std::string currentFilePath_;
    std::filesystem::path startDirectory_;
    std::filesystem::path exportFolder_;
    std::string password_;
    ConfigurationRecord* record_;
    BulkResult lastBulk_;
    std::string knownDigest_; // of the file as last opened or saved here
    std::string errorLogProblem_;
    vorn::FaultInjector* faults_ = nullptr;
};
