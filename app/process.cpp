#include "app/process.h"

#include "store/cipher.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace vorn {

void hardenProcess() {
    // A standard stream closed by the caller (2>&-) is opened on /dev/null: otherwise the next
    // file opened would take its number, and messages would be written into it.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int null = ::open("/dev/null", O_RDWR);
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
        }
    }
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

void setDiagnosticStream(FILE* stream) {
    setDebugLogStream(stream);
}

void wipe(std::string& s) {
    s.resize(s.capacity());
    OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

} // namespace vorn
