// Where the command-line tool gets a password: never from its arguments. In this order: the
// first line of --password-file, the environment variable VORNBD_PASSWORD, or the terminal with
// echo off (the prompt goes to stderr). Every source is read as text in the locale's encoding
// (UTF-8) and converted to ISO-8859-1 as the window converts what is typed into it; characters
// outside ISO-8859-1 are refused.
#pragma once

#include <cstdio>
#include <string>

// Text given to the tool (a password, a value of `set`) as the record holds it: ISO-8859-1.
// False, with the reason in `error`, when it holds a character ISO-8859-1 has not.
bool cliTextToLatin1(const std::string& text, std::string* out, std::string* error);

// Record text (ISO-8859-1) in the locale's encoding, for printing.
std::string cliTextFromLatin1(const std::string& latin1);

// Bounds the first line of a password file and of a terminal answer.
constexpr std::size_t kMaxPasswordLine = 4096;

struct PasswordSource {
    // Takes VORNBD_PASSWORD out of the environment at once (see vorn::takeEnvironmentSecret).
    PasswordSource();
    // A source for another file: the same environment value (taken once), its own password
    // file and prompt. `about` names the file in the prompt and in messages.
    PasswordSource(const PasswordSource& environmentOf, std::string passwordFile,
                   std::string about);
    ~PasswordSource(); // the passwords held are overwritten
    PasswordSource(const PasswordSource&) = delete;
    PasswordSource& operator=(const PasswordSource&) = delete;

    std::string passwordFile;
    std::string about;          // the file the password is for (prompts and messages name it)
    bool useEnvironment = true; // false: VORNBD_PASSWORD is not a source (a new password)
    FILE* messages = stderr;    // where refusals are written
    // The password (held by this source), or null after a message. `confirm` asks twice on a
    // terminal; `what` is the prompt's noun ("Password", "New password").
    const std::string* get(bool confirm, const char* what = "Password");
    // False, after a message, when `password` may not protect a document: the window reads a
    // document saved without a password as a plain file, so an empty one could never be opened
    // there.
    bool acceptForDocument(const std::string& password) const;
    // The password's bytes as given, before the conversion, when they differ from get()'s
    // (null otherwise): documents an earlier version of the tool protected with a non-ASCII
    // password were keyed with these bytes, and are still opened with them.
    const std::string* givenBytes() const;

  private:
    bool fromEnvironment_ = false;
    std::string environment_;
    bool cached_ = false;
    std::string password_;
    std::string given_;
};
