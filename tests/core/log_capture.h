// Collects the XML engine's log lines for one test, and keeps log files out of the test's folder.
#pragma once

#include "app/error_log.h"

#include <cstdio>
#include <string>
#include <vector>

namespace testutil {

class LogCapture {
  public:
    LogCapture() {
        sink_ = std::tmpfile();
        redirectErrorLog(sink_);
        setErrorLogObserver(&LogCapture::collect, this);
    }
    ~LogCapture() {
        setErrorLogObserver(nullptr, nullptr);
        redirectErrorLog(nullptr);
        if (sink_ != nullptr) {
            std::fclose(sink_);
        }
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines;

  private:
    static void collect(void* self, const char* line) {
        static_cast<LogCapture*>(self)->lines.emplace_back(line);
    }
    FILE* sink_ = nullptr;
};

} // namespace testutil
