#include "app/process.h"

#include "app/bulk_csv.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <system_error>

namespace vorn {

namespace {

std::atomic<long> g_threadFailsAt{0};
std::atomic<long> g_threadStarts{0};
std::atomic<long> g_allocFailsAt{0};
std::atomic<long> g_allocations{0};

} // namespace

void setTestFaults(const std::string& list) {
    std::size_t at = 0;
    while (at < list.size()) {
        std::size_t end = list.find(',', at);
        std::string item = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? list.size() : end + 1;
        std::size_t colon = item.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        long n = std::strtol(item.c_str() + colon + 1, nullptr, 10);
        std::string what = item.substr(0, colon);
        if (what == "thread") {
            g_threadFailsAt = n;
            g_threadStarts = 0;
        } else if (what == "alloc") {
            g_allocFailsAt = n;
            g_allocations = 0;
        } else if (what == "csv-read") {
            BulkCsvReader::failReadsAt(n, EIO);
        }
    }
}

void threadStartPoint() {
    if (g_threadFailsAt > 0 && ++g_threadStarts == g_threadFailsAt) {
        throw std::system_error(EAGAIN, std::generic_category());
    }
}

void allocationPoint() {
    if (g_allocFailsAt > 0 && ++g_allocations == g_allocFailsAt) {
        throw std::bad_alloc();
    }
}

void hardenProcess() {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none); // best effort: failing leaves the limit as it was
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    std::signal(SIGXFSZ, SIG_IGN);
    if (const char* faults = std::getenv("VORNBD_TEST_FAULT"); faults != nullptr) {
        setTestFaults(faults);
    }
}

int runGuarded(const char* program, const std::function<int()>& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", program);
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
    }
    return 1;
}

bool takeEnvironmentSecret(const char* name, std::string* value) {
    char* text = std::getenv(name);
    if (text == nullptr) {
        return false;
    }
    std::size_t length = std::strlen(text);
    value->assign(text, length);
    OPENSSL_cleanse(text, length);
    ::unsetenv(name);
    return true;
}

void wipe(std::string& s) {
    s.resize(s.capacity());
    OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

} // namespace vorn
