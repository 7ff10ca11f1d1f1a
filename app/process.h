// Set-up shared by the window and the command-line tool: the process holds passwords and keys,
// so it leaves no core dump; a file-size limit is a write error and not a killing signal; and
// running out of memory or threads ends with one message instead of an abort.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace vorn {

// Standard streams the caller closed opened on /dev/null, core dumps off (RLIMIT_CORE 0, and
// not dumpable: no core file, no other process of the user may attach), SIGXFSZ ignored (a
// write past the file-size limit fails with EFBIG and the atomic writes keep the previous
// file).
void hardenProcess();

// Runs the program's body. Out of memory and a thread that cannot be started end with one line
// on stderr ("<program>: out of memory") and status 1.
int runGuarded(const char* program, const std::function<int()>& body);

// Takes an environment variable's value once: its bytes are overwritten in place in the
// environment block (where /proc/<pid>/environ still shows them after unsetenv) and the
// variable is removed. False when it was not set.
bool takeEnvironmentSecret(const char* name, std::string* value);

// Overwrites every byte the string holds (its whole capacity) and empties it.
void wipe(std::string& s);

// Where the secure store's step lines of the calling thread go (standard output until chosen;
// null silences them); the engines hand their threads the caller's choice.
void setDiagnosticStream(FILE* stream);

} // namespace vorn
