// Text crosses between Qt and the record as ISO-8859-1: one byte per character.
#pragma once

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
inline std::string fromQt(const QString& s) {
    QByteArray b = s.toLatin1();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}
inline bool representable(const QString& s) {
    for (QChar c : s) {
        if (c.unicode() > 0xFF) {
            return false;
        }
    }
    return true;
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
