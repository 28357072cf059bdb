#include "parallel.hpp"

#include <exception>
#include <mutex>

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
    if (first) {
        std::rethrow_exception(first);
    }
}

void SpinBarrier::wait() {
    unsigned round = round_.load(std::memory_order_acquire);
    if (waiting_.fetch_add(1, std::memory_order_acq_rel) + 1 == count_) {
        waiting_.store(0, std::memory_order_relaxed);
        round_.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    for (unsigned spins = 0; round_.load(std::memory_order_acquire) == round; ++spins) {
        if (spins > 2000) {
            std::this_thread::yield();
        }
    }
}

}  // namespace velmora::odds
