#include "parallel.hpp"

#include <chrono>
#include <exception>
#include <new>

namespace velmora::odds {

unsigned default_threads() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

void run_threads(unsigned wanted, const std::function<void(unsigned)> &prepare,
                 const std::function<void(unsigned)> &work) {
    std::mutex guard;
    std::condition_variable settled;
    unsigned count = 0;  // 0 until settled
    std::exception_ptr first;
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
    auto body = [&](unsigned w) {
        {
            std::unique_lock<std::mutex> lock(guard);
            settled.wait(lock, [&] { return count > 0; });
        }
        if (w < count) {
            guarded(w);
        }
    };
    std::vector<std::thread> pool;
    try {
        pool.reserve(wanted);
        for (unsigned w = 1; w < wanted; ++w) {
            pool.emplace_back(body, w);
        }
    } catch (...) {
        // As many as started.
    }
    const auto started = static_cast<unsigned>(pool.size()) + 1;
    try {
        prepare(started);
    } catch (...) {
        first = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> lock(guard);
        // After a failed prepare none works: each started thread sees w >= 1 and leaves.
        count = first ? 1 : started;
    }
    settled.notify_all();
    if (!first) {
        guarded(0);
    }
    for (std::thread &t : pool) {
        t.join();
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

// Every thread is started before any work begins: the work may meet at a
// barrier, which a thread that could not be started would never reach. If one
// cannot be started (no memory for its stack), none works and the run fails
// as out of memory.
void run_parallel(unsigned count, const std::function<void(unsigned)> &work) {
    run_threads(
        count,
        [count](unsigned started) {
            if (started < count) {
                throw std::bad_alloc();
            }
        },
        work);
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
    // Spinning for up to 200 microseconds covers the uneven finish of one
    // spin's work; past that the others are late (descheduled): sleep.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    for (unsigned spins = 1;; ++spins) {
        if (round_.load(std::memory_order_acquire) != round) {
            return;
        }
        if (spins % 64 == 0 && std::chrono::steady_clock::now() > until) {
            break;
        }
    }
    lock.lock();
    woken_.wait(lock, [&] { return round_.load(std::memory_order_acquire) != round; });
}

}  // namespace velmora::odds
