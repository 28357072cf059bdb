// Threads for the engine's own loops, which run with the interpreter's lock
// released and touch no interpreter object.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace velmora::odds {

unsigned default_threads();

// Runs work(0) .. work(count - 1), each on its own thread (work(0) on the
// caller's), and returns when all have; the first exception is rethrown.
void run_parallel(unsigned count, const std::function<void(unsigned)> &work);

// All `count` threads meet here before any goes on; it spins briefly, then yields.
class SpinBarrier {
public:
    explicit SpinBarrier(unsigned count) : count_(count) {}
    void wait();

private:
    const unsigned count_;
    std::atomic<unsigned> waiting_{0};
    std::atomic<unsigned> round_{0};
};

}  // namespace velmora::odds
