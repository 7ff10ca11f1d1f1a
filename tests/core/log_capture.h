// Collects the error log's lines for one test (the log sent to a stream of the test's own), and
// keeps log files out of the test's folder.
#pragma once

#include "app/error_log.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace testutil {

class LogCapture {
  public:
    LogCapture() {
        sink_ = open_memstream(&buffer_, &size_);
        redirectErrorLog(sink_);
    }
    ~LogCapture() {
        redirectErrorLog(nullptr);
        if (sink_ != nullptr) {
            std::fclose(sink_);
        }
        std::free(buffer_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines logged so far, each with its line end.
    std::vector<std::string> lines() {
        flushErrorLog();
        std::vector<std::string> out;
        std::string all(buffer_ != nullptr ? buffer_ : "", size_);
        for (std::size_t at = 0; at < all.size();) {
            std::size_t end = all.find('\n', at);
            end = end == std::string::npos ? all.size() : end + 1;
            out.push_back(all.substr(at, end - at));
            at = end;
        }
        return out;
    }

  private:
    FILE* sink_ = nullptr;
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace testutil
