/*
 * Spreads numbered jobs over short-lived threads and lets such threads meet between steps.
 * run_parallel joins its pool before it returns or rethrows, so the work may refer to the caller's
 * locals. Barrier counts arrivals under its mutex and ends a meeting by advancing the round
 * number, so one object serves many meetings in turn.
 */
#include "parallel.hpp"

#include <exception>

namespace velmora::odds {

unsigned default_threads() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

void run_parallel(unsigned count, const std::function<void(unsigned)> &work) {
    std::exception_ptr first;
    std::mutex guard;
    auto guarded = [&](unsigned w) {
        try {
            work(w);
        } catch (...) {
            std::lock_guard<std::mutex> lock(guard);
            if (!first) {
                first = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned w = 1; w < count; ++w) {
        pool.emplace_back(guarded, w);
    }
    guarded(0);
    for (auto &thread : pool) {
        thread.join();
    }
    // Read without the lock, since the other threads have been joined.
    if (first) {
        std::rethrow_exception(first);
    }
}

void Barrier::wait() {
    if (count_ <= 1) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    const unsigned round = round_.load(std::memory_order_relaxed);
    if (++waiting_ == count_) {
        waiting_ = 0;
        round_.store(round + 1, std::memory_order_release);
        lock.unlock();
        woken_.notify_all();
        return;
    }
    lock.unlock();
    // About 20 microseconds of spinning before sleeping.
    for (int spins = 0; spins < 4000; ++spins) {
        if (round_.load(std::memory_order_acquire) != round) {
            return;
        }
    }
    lock.lock();
    // The round changes under the mutex, so no wake-up is lost between test and sleep.
    woken_.wait(lock, [&] { return round_.load(std::memory_order_acquire) != round; });
}

}  // namespace velmora::odds
