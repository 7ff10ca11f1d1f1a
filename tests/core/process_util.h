// Runs another program (no shell) with a file as its standard input; returns its standard
// output, or nullopt when it could not run or failed.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace testutil {

// Creates a temporary output file, forks, and in the child points standard input at inputPath,
// standard output at that file and standard error at /dev/null before execvp searches PATH for
// argv[0]. The child exits with 126 when the input cannot be opened and with 127 when execvp
// returns. The parent waits, rewinds and reads the whole file, then closes and removes it. A
// nonzero exit status or death by a signal gives nullopt even when output was written.
inline std::optional<std::string> runProgram(const std::vector<std::string>& argv,
                                             const std::string& inputPath) {
    char outTemplate[] = "/tmp/vornbd-out-XXXXXX";
    int outFd = ::mkstemp(outTemplate);
    if (outFd < 0) {
        return std::nullopt;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open(inputPath.c_str(), O_RDONLY);
        if (in < 0) {
            ::_exit(126);
        }
        ::dup2(in, 0);
        ::dup2(outFd, 1);
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string out;
    ::lseek(outFd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(outFd, buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(outFd);
    ::unlink(outTemplate);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return out;
}

} // namespace testutil
