// Failures a test injects into a run: an interface the tests pass to the engines (bulk, verify,
// the list reader) and to the command-line tool's context. The programs pass none, so a
// shipped binary reads no test variable and has no setter for tests.
#pragma once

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
};

} // namespace vorn
