// Errors as values for the file layer and everything above it: a status with a message, or a
// value. The integer codes and fixed message texts that callers show are made from these at the
// edge, where the program meets the user.
// Threading: plain values; a value belongs to the thread that holds it.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace vorn {

// What went wrong, coarse enough for callers to choose an exit status or a message.
enum class Fault {
    None,
    NotFound,    // the file or folder does not exist
    Denied,      // permissions, read-only target, another user's file or link
    Unsafe,      // a link or special file where a regular file was expected
    Malformed,   // bytes that are not what they should be (damaged, wrong kind, too large)
    BadPassword, // does not decrypt under this password
    Io,          // a read, write, sync or rename failed
    Busy,        // a lock could not be taken in time
    Changed,     // the file changed on disk since it was read
    Invalid,     // a value or argument refused by a rule
    Crypto,      // the cipher library failed
    Interrupted, // stopped by a signal or by the user
};

class [[nodiscard]] Status {
  public:
    Status() = default;
    Status(Fault fault, std::string message) : fault_(fault), message_(std::move(message)) {}
    static Status ok() { return {}; }

    bool isOk() const { return fault_ == Fault::None; }
    explicit operator bool() const { return isOk(); }
    Fault fault() const { return fault_; }
    const std::string& message() const { return message_; }

  private:
    Fault fault_ = Fault::None;
    std::string message_;
};

template <typename T> class [[nodiscard]] Result {
  public:
    Result(T value) : value_(std::move(value)) {}
    Result(Status status) : status_(std::move(status)) {}
    Result(Fault fault, std::string message) : status_(fault, std::move(message)) {}

    bool isOk() const { return value_.has_value(); }
    explicit operator bool() const { return isOk(); }
    const Status& status() const { return status_; }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T&& take() { return std::move(*value_); }

  private:
    std::optional<T> value_;
    Status status_;
};

} // namespace vorn
