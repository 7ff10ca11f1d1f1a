// Small helpers for the core tests: reach values of the record by path, read fixtures.
#pragma once

#include "schema/path.h"
#include "schema/schema.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace testutil {

inline ElementLocation at(const std::string& path) {
    ElementLocation loc;
    if (!findElementPath(kBuiltinSchema, path, &loc)) {
        ADD_FAILURE() << "no element at " << path;
        throw std::runtime_error("bad path " + path);
    }
    return loc;
}

inline void setText(ConfigurationRecord& r, const std::string& path, const std::string& text) {
    ElementLocation loc = at(path);
    std::size_t cap = static_cast<std::size_t>(textCapacity(loc.element));
    std::size_t n = std::min(text.size(), cap - 1);
    std::memset(r.bytes + loc.offset, 0, cap);
    std::memcpy(r.bytes + loc.offset, text.data(), n);
}

template <typename T> void setValue(ConfigurationRecord& r, const std::string& path, T value) {
    ElementLocation loc = at(path);
    std::memcpy(r.bytes + loc.offset, &value, sizeof value);
}

template <typename T> T getValue(const ConfigurationRecord& r, const std::string& path) {
    T value;
    std::memcpy(&value, r.bytes + at(path).offset, sizeof value);
    return value;
}

inline std::string getText(const ConfigurationRecord& r, const std::string& path) {
    ElementLocation loc = at(path);
    const char* p = reinterpret_cast<const char*>(r.bytes + loc.offset);
    return std::string(p, strnlen(p, static_cast<std::size_t>(loc.element->size)));
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string fixture(const std::string& name) {
    return readFile(std::string(VORNBD_FIXTURES) + "/" + name);
}

// Runs `body` in a child process whose files may not grow past `bytes` (a full disk, as far
// as the code under test can tell); true when the child ran to its end and `body` said yes.
inline bool passesWithFileSizeLimit(rlim_t bytes, const std::function<bool()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline const SchemaElement* rootList() {
    return kComplexTypes[kRootComplexType].elements;
}

} // namespace testutil
