#include "app/process.h"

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

void hardenProcess() {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none); // best effort: failing leaves the limit as it was
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    std::signal(SIGXFSZ, SIG_IGN);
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
