// Tests: an allocator that can be told to fail. While failAllocations is set, every operator
// new of the test program throws std::bad_alloc, as when memory has run out.
#pragma once

#include "app/faults.h"

#include <atomic>
#include <functional>
#include <string>

namespace testsupport {

extern std::atomic<bool> failAllocations;

// Runs out of memory at the `at`th phone; from then every allocation fails until the run has
// ended (its memory released).
class OutOfMemoryAt : public vorn::FaultInjector {
  public:
    explicit OutOfMemoryAt(long at) : at_(at) {}
    bool outOfMemory() override {
        if (++seen_ == at_) {
            failAllocations = true;
            return true;
        }
        return false;
    }
    void runEnded() override { failAllocations = false; }

  private:
    long at_;
    std::atomic<long> seen_{0};
};

// The `at`th thread start fails with `error`.
class ThreadStartFails : public vorn::FaultInjector {
  public:
    explicit ThreadStartFails(long at, int error) : at_(at), error_(error) {}
    int threadStart() override { return ++seen_ == at_ ? error_ : 0; }

  private:
    long at_;
    int error_;
    std::atomic<long> seen_{0};
};

// A list's reads fail with `error` once `at` bytes have been read.
class ListReadFails : public vorn::FaultInjector {
  public:
    ListReadFails(long at, int error) : at_(at), error_(error) {}
    std::pair<long, int> listReadFailure() override { return {at_, error_}; }

  private:
    long at_;
    int error_;
};

// The next `count` temporary or lock files cannot be created and fail with `error`.
class CreateFails : public vorn::FaultInjector {
  public:
    CreateFails(int error, int count) : error_(error), left_(count) {}
    int createFailure() override { return left_-- > 0 ? error_ : 0; }

  private:
    int error_;
    std::atomic<int> left_;
};

// Flushing a batch fails with `error`, and so does the flush of the staged file `id`.
class SyncFails : public vorn::FaultInjector {
  public:
    SyncFails(int error, long id) : error_(error), id_(id) {}
    std::pair<int, long> syncFailure() override { return {error_, id_}; }

  private:
    int error_;
    long id_;
};

// Calls `f` with every buffer written into a temporary file.
class WriteWatcher : public vorn::FaultInjector {
  public:
    explicit WriteWatcher(std::function<void(const std::string&, const void*, std::size_t)> f)
        : f_(std::move(f)) {}
    void written(const std::string& temp, const void* data, std::size_t length) override {
        f_(temp, data, length);
    }

  private:
    std::function<void(const std::string&, const void*, std::size_t)> f_;
};

} // namespace testsupport
