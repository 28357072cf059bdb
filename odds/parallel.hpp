// Threads for the engine's own loops, which run with the interpreter's lock
// released and touch no interpreter object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::odds {

unsigned default_threads();

// Runs work(0) .. work(count - 1), each on its own thread (work(0) on the
// caller's), and returns when all have; the first exception is rethrown. A
// thread that cannot be started (no room for its stack) is std::bad_alloc,
// before any work.
void run_parallel(unsigned count, const std::function<void(unsigned)> &work);

// The same with count at most `wanted`: where the system cannot start another
// thread, fewer, rather than a failure. The count is settled, and
// prepare(count) has run, before any work starts.
void run_threads(unsigned wanted, const std::function<void(unsigned)> &prepare,
                 const std::function<void(unsigned)> &work);

// All `count` threads meet here before any goes on. A thread first spins a
// little (a meeting of threads that all run is over in microseconds), then
// sleeps until the last one arrives, so a thread the machine has descheduled
// does not keep the others burning their cores.
class Barrier {
public:
    explicit Barrier(unsigned count) : count_(count) {}
    void wait();

private:
    const unsigned count_;
    unsigned waiting_ = 0;
    std::atomic<unsigned> round_{0};
    std::mutex mutex_;
    std::condition_variable woken_;
};

}  // namespace velmora::odds
