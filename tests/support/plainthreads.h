#pragma once
// A parallel_for_ backend for OpenCV built from std::thread alone. OpenCV's own pool (TBB here)
// hands work over inside an uninstrumented library, so ThreadSanitizer sees none of its
// synchronisation and reports every loop body; this one it can follow. Installed by the
// ThreadSanitizer builds of the tests and benchmarks that run parallel engine code.
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <opencv2/core/parallel/parallel_backend.hpp>

namespace plainthreads {

class Backend : public cv::parallel::ParallelForAPI {
public:
    explicit Backend(int threads) : threads_(std::max(1, threads)) { }

    void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override
    {
        const int n = std::min(threads_.load(), tasks);
        if (n <= 1) {
            body(0, tasks, data);
            return;
        }
        std::atomic<int> next(0);
        auto work = [&](int index) {
            threadIndex() = index;
            for (int t = next++; t < tasks; t = next++)
                body(t, t + 1, data);
            threadIndex() = 0;
        };
        std::vector<std::thread> pool;
        for (int i = 1; i < n; ++i)
            pool.emplace_back(work, i);
        work(0);
        for (std::thread& t : pool)
            t.join();
    }
    int getThreadNum() const override { return threadIndex(); }
    int getNumThreads() const override { return threads_; }
    int setNumThreads(int threads) override { return threads_.exchange(std::max(1, threads)); }
    const char* getName() const override { return "plainthreads"; }

private:
    static int& threadIndex()
    {
        static thread_local int index = 0;
        return index;
    }

    std::atomic<int> threads_;
};

// Call before any other OpenCV work, while no other thread runs.
inline void install()
{
    const unsigned hardware = std::thread::hardware_concurrency();
    cv::parallel::setParallelForBackend(std::make_shared<Backend>(hardware ? int(hardware) : 4));
}

} // namespace plainthreads
