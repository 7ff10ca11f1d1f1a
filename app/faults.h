// Failures a test injects into a run: an interface the tests pass to the engines (bulk, verify,
// the list reader, the file layer) and to the command-line tool's context. The programs pass none,
// so a shipped binary reads no test variable and has no setter for tests.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace vorn {

class FaultInjector {
  public:
    virtual ~FaultInjector() = default;
    // Before each thread a run starts: an errno value makes the start fail (0: it starts).
    virtual int threadStart() { return 0; }
    // Before each phone's configuration is made: true runs out of memory there.
    virtual bool outOfMemory() { return false; }
    // Asked once when a list is opened: reads fail with `.second` (an errno value) once
    // `.first` bytes have been read; a negative offset: they never fail.
    virtual std::pair<long, int> listReadFailure() { return {-1, 0}; }
    // The run has ended: its threads have stopped and its memory is released.
    virtual void runEnded() {}
    // Before a temporary or lock file is created: an errno value makes the creation fail (as
    // in a folder made read-only, which root could still write into).
    virtual int createFailure() { return 0; }
    // When a batch of export files is flushed: {errno, id}: the flush of the whole file system
    // fails with errno (0: it does not), and so does the flush of the staged file `id`.
    virtual std::pair<int, long> syncFailure() { return {0, -1}; }
    // Before each rename of a published batch, with the file's name (a slow folder).
    virtual void beforeRename(const std::string& name) { (void)name; }
    // Sees every buffer written into a temporary file.
    virtual void written(const std::string& temp, const void* data, std::size_t length) {
        (void)temp;
        (void)data;
        (void)length;
    }
};

} // namespace vorn
