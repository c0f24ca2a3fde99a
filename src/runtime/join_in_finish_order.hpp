#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qor::runtime {

// Runs every job concurrently, each on a thread of its own, waits for all of
// them and returns their results in the order the jobs finished (what a
// race between routes needs: the first to answer comes first). Jobs must
// bound their own time. When no thread can be started, that job runs on the
// caller's thread instead. A job that throws has its exception rethrown
// here once all have ended.
template <typename R>
std::vector<R> join_in_finish_order(std::vector<std::function<R()>> jobs) {
    std::vector<R> results;
    results.reserve(jobs.size());
    std::exception_ptr failure;
    std::mutex mutex;
    const auto run = [&](std::function<R()>& job) {
        try {
            R result = job();
            std::lock_guard lock(mutex);
            results.push_back(std::move(result));
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!failure) failure = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> threads;
        threads.reserve(jobs.size());
        for (auto& job : jobs) {
            try {
                threads.emplace_back([&run, &job] { run(job); });
            } catch (const std::system_error&) {
                run(job);
            }
        }
    }  // joins every thread
    if (failure) std::rethrow_exception(failure);
    return results;
}

}  // namespace qor::runtime
