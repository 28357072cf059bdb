#include "parallel.hpp"

#include <chrono>
#include <exception>
#include <new>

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
    // Every thread is started before any work begins: the work may meet at a
    // barrier, which a thread that could not be started would never reach.
    // If one cannot be started (no memory for its stack), the others are let
    // go without working and the run fails as out of memory.
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool open = false, cancelled = false;
    auto waiting = [&](unsigned w) {
        {
            std::unique_lock<std::mutex> lock(gate_mutex);
            gate.wait(lock, [&] { return open; });
            if (cancelled) {
                return;
            }
        }
        guarded(w);
    };
    std::vector<std::thread> pool;
    bool started = true;
    try {
        pool.reserve(count > 0 ? count - 1 : 0);
        for (unsigned w = 1; w < count; ++w) {
            pool.emplace_back(waiting, w);
        }
    } catch (const std::exception &) {
        started = false;
    }
    {
        std::lock_guard<std::mutex> lock(gate_mutex);
        open = true;
        cancelled = !started;
    }
    gate.notify_all();
    if (started) {
        guarded(0);
    }
    for (auto &thread : pool) {
        thread.join();
    }
    if (!started) {
        throw std::bad_alloc();
    }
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
