// Text crosses between Qt and the record as ISO-8859-1: one byte per character. What is typed
// goes through the core's conversion, the same one the command-line tool uses.
#pragma once

#include "app/latin1.h"

#include <QString>
#include <QValidator>

#include <functional>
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

// The characters of `s` the record cannot hold ("€"), each once, in order.
inline QString unrepresentable(const QString& s) {
    QString out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        qsizetype n = s[i].isHighSurrogate() && i + 1 < s.size() ? 2 : 1;
        QString c = s.mid(i, n);
        if (!representable(c) && !out.contains(c)) {
            out += c;
        }
        i += n - 1;
    }
    return out;
}

// Checks what is typed or pasted against the characters the record can hold. A text holding
// others is refused (Refuse: the edit keeps its text) or kept but not acceptable (Hold: a
// dialog's OK waits until they are removed). Either way `noticed` is told which characters
// they were, and told "" once the text is clean again, so that the field can say so.
class Validator : public QValidator {
  public:
    enum class Mode { Refuse, Hold };
    explicit Validator(QObject* parent, Mode mode = Mode::Refuse)
        : QValidator(parent), mode_(mode) {}
    std::function<void(const QString& characters)> noticed;
    State validate(QString& input, int&) const override {
        if (representable(input)) {
            if (noticed && mode_ == Mode::Hold) {
                noticed(QString());
            }
            return Acceptable;
        }
        if (noticed) {
            noticed(unrepresentable(input));
        }
        return mode_ == Mode::Refuse ? Invalid : Intermediate;
    }

  private:
    Mode mode_;
};

// The note a field shows for characters it cannot hold.
inline QString refusedNote(const QString& characters) {
    return QStringLiteral("\u201C%1\u201D cannot be stored: only ISO-8859-1 (Latin-1) characters "
                          "are kept.")
        .arg(characters);
}

} // namespace latin1
