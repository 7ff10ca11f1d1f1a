// File names cross between Qt and the core in the system's file-name encoding (UTF-8 on a
// UTF-8 locale), never as ISO-8859-1: "Büro-Zürich.xml" stays itself in the title, the
// questions, the status bar and the reports.
#pragma once

#include "ui/latin1.h"

#include <QFile>
#include <QString>
#include <QStringDecoder>

#include <filesystem>
#include <string>

namespace names {

inline QString toQt(const std::string& bytes) {
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}
inline QString toQt(const std::filesystem::path& path) {
    return toQt(path.native());
}
inline std::string fromQt(const QString& name) {
    return QFile::encodeName(name).toStdString();
}

// A message of the core, which may name files (in the file-name encoding) and quote settings
// (ISO-8859-1): read in the file-name encoding when its bytes are valid there and hold a
// character beyond ASCII, otherwise as ISO-8859-1.
inline QString messageText(const std::string& bytes) {
    bool ascii = true;
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        return latin1::toQt(bytes);
    }
    QStringDecoder decode(QStringDecoder::System, QStringDecoder::Flag::Stateless);
    QString text = decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return decode.hasError() ? latin1::toQt(bytes) : text;
}

} // namespace names
