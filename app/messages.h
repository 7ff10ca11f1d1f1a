// The texts the document layer shows, exactly as the users know them.
#pragma once

namespace msg {
inline constexpr const char* kAppTitle = "Vorn Buld Deployment";
inline constexpr const char* kWindowTitle = "VornBD";
inline constexpr const char* kUntitled = "Untitled";
// File-dialog filter texts; kCsvFilter lists two filters separated by ";;".
inline constexpr const char* kXmlFilter = "XML Files (*.xml)";
inline constexpr const char* kCsvFilter = "Bulk Data (*.csv);;All Files (*.*)";

inline constexpr const char* kUnapplied =
    "Changes have not been applied. Do you want to continue without apply?";
inline constexpr const char* kWarningCaption = "WARNING";
inline constexpr const char* kInvalidPassword = "Invalid Document Password!";
inline constexpr const char* kParsingError = "XML Document Parsing Error!";
// Points the user to error.txt for the details.
inline constexpr const char* kParsingErrorDetail = "XML Parsing Error, check error.txt for detail";
inline constexpr const char* kDecryptFailed = "Decrypting xml configuration file failed";
inline constexpr const char* kReadFailed = "Failed to read the specified XML file";
inline constexpr const char* kEncryptFailed = "Encrypting Xl file failed";
inline constexpr const char* kOpenForWriteFailed = "Failed to open the specified file for write!";
// The same text, trailing newline included, that store_files.cpp passes to showFailure when an
// export fails.
inline constexpr const char* kExportFailed = "EncryptConfigData failed\n";

inline constexpr const char* kCsvNotFound = "csv file not found";
inline constexpr const char* kCsvFormat = "Please check file format!";
// Ends with "Line ", so the text appended after it completes the message.
inline constexpr const char* kCsvReadFailed =
    "The csv file could not be read; nothing was exported.\nLine ";
// Both success texts end with a space, and <MAC> is literal text that nothing here replaces.
inline constexpr const char* kDefaultExportDone = "WLANDefault.xml is successfully created! ";
inline constexpr const char* kBulkExportDone = "WLAN<MAC>.xml files are successfully created! ";
inline constexpr const char* kSuccessCaption = "Success";
inline constexpr const char* kProgressCaption = "Bulk Export";
inline constexpr const char* kProgressText = "Creating Config Files";
} // namespace msg
