// Where the command-line tool gets a password: never from its arguments. In this order: the
// first line of --password-file, the environment variable VORNBD_PASSWORD, or the terminal with
// echo off (the prompt goes to stderr).
#pragma once

#include <optional>
#include <string>

struct PasswordSource {
    std::string passwordFile;
    // The password, or nullopt after a message on stderr. `confirm` asks twice on a terminal.
    std::optional<std::string> get(bool confirm);

  private:
    std::optional<std::string> cached_;
};
