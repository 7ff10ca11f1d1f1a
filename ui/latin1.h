// Text crosses between Qt and the record as ISO-8859-1: one byte per character. What is typed
// goes through the core's conversion, the same one the command-line tool uses.
#pragma once

#include "app/latin1.h"

#include <QString>
#include <QValidator>

#include <string>

namespace latin1 {

inline QString toQt(const char* bytes, std::size_t length) {
    return QString::fromLatin1(bytes, static_cast<qsizetype>(length));
}
inline QString toQt(const std::string& s) {
    return toQt(s.data(), s.size());
}
inline bool convert(const QString& s, std::string* out) {
    QByteArray u = s.toUtf8();
    return vorn::latin1FromUtf8(std::string_view(u.constData(), static_cast<std::size_t>(u.size())),
                                out);
}
inline std::string fromQt(const QString& s) {
    std::string out;
    convert(s, &out); // the validators let nothing through that does not convert
    return out;
}
inline bool representable(const QString& s) {
    std::string ignored;
    return convert(s, &ignored);
}

// Refuses characters the record cannot hold.
class Validator : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        return representable(input) ? Acceptable : Invalid;
    }
};

} // namespace latin1
