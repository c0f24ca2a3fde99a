#pragma once

#include <chrono>
#include <condition_variable>
#include <array>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "runtime/guarded.hpp"

namespace qor::runtime {

using Task = std::function<void(std::stop_token)>;

// Threads that take jobs from one queue. Grows up to `max_threads` when every
// thread is busy; idle threads sleep on a condition variable (no CPU).
class ThreadPool {
public:
    // `on_thread_start` runs first on every thread the pool starts.
    ThreadPool(std::size_t min_threads, std::size_t max_threads, std::function<void()> on_thread_start = {});
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void submit(Task task);
    // Asks every job to stop; new jobs are refused from then on.
    void request_stop();
    // Stops and waits for every thread.
    void join();

private:
    void run();

    // Requested by the owner before any pool is joined (so a job waiting on
    // another pool's job is never left waiting), and always before this
    // pool's threads are joined, so a pool never waits on itself.
    std::stop_source stop_source_;
    std::stop_token stop_;
    std::size_t max_threads_;
    std::mutex mutex_;
    // A plain condition and a flag rather than a wait on the stop token: the
    // stop callback such a wait registers must, when it ends while another
    // thread still runs it, wait for a semaphore that libstdc++ 12 can leave
    // unsignalled where there is no futex (Windows), hanging the pool's join.
    std::condition_variable wake_;
    bool stopping_ = false;
    std::deque<Task> queue_;
    std::vector<std::jthread> threads_;
    std::size_t idle_ = 0;
    std::function<void()> on_thread_start_;
};

// The one runtime every background job runs on: tasks for network work, a
// separate pool for blocking jobs (unpacking, hashing, closing the game), and
// one for work nobody waits on (decoding pictures), whose threads start with
// `background_thread_start` (the window lowers their priority there).
// Destroying it asks every job to stop and waits for them; jobs observe the
// stop token, so this takes well under a second.
class TaskRuntime {
public:
    static std::expected<std::unique_ptr<TaskRuntime>, std::string> create(
        std::size_t workers = 0, std::function<void()> background_thread_start = {});
    ~TaskRuntime();

    void spawn(Task task);
    void spawn_blocking(Task task);
    void spawn_background(Task task);

    // Runs `job` on the blocking pool; the future carries its result, or the
    // text of what went wrong ("task was cancelled" when shut down first).
    template <typename F>
    auto run_blocking(F job) -> std::future<std::expected<std::invoke_result_t<F, std::stop_token>, std::string>> {
        return submit(*blocking_, std::move(job));
    }
    // The same on the task threads, for a job that waits on the network.
    template <typename F>
    auto run_task(F job) -> std::future<std::expected<std::invoke_result_t<F, std::stop_token>, std::string>> {
        return submit(*workers_, std::move(job));
    }

    // Asks every job of every pool to stop, then waits for them all.
    void shutdown();

private:
    TaskRuntime(std::size_t workers, std::function<void()> background_thread_start);

    template <typename F>
    static auto submit(ThreadPool& pool, F job)
        -> std::future<std::expected<std::invoke_result_t<F, std::stop_token>, std::string>>;

    std::unique_ptr<ThreadPool> workers_;
    std::unique_ptr<ThreadPool> blocking_;
    std::unique_ptr<ThreadPool> background_;
};

// Runs the callables concurrently and waits for all of them; returns their
// results in order. Each callable runs on a thread of its own, so a slow
// one never holds up the start of another.
// A callable that throws has its exception rethrown here once all have ended.
template <typename... F>
auto join_all(F&&... fns) {
    std::tuple<std::optional<std::invoke_result_t<F>>...> results;
    std::array<std::exception_ptr, sizeof...(F)> failures;
    auto callables = std::forward_as_tuple(fns...);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        std::vector<std::jthread> threads;
        threads.reserve(sizeof...(F));
        (threads.emplace_back([&results, &callables, &failures] {
             try {
                 std::get<I>(results).emplace(std::get<I>(callables)());
             } catch (...) {
                 failures[I] = std::current_exception();
             }
         }),
         ...);
    }(std::index_sequence_for<F...>{});
    for (const auto& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    return std::apply([](auto&... r) { return std::tuple<std::invoke_result_t<F>...>(std::move(*r)...); }, results);
}

template <typename F>
auto TaskRuntime::submit(ThreadPool& pool, F job)
    -> std::future<std::expected<std::invoke_result_t<F, std::stop_token>, std::string>> {
    using R = std::invoke_result_t<F, std::stop_token>;
    using Out = std::expected<R, std::string>;
    auto promise = std::make_shared<std::promise<Out>>();
    auto future = promise->get_future();
    // Fulfils the promise with "cancelled" if the job is dropped unrun.
    struct Guard {
        std::shared_ptr<std::promise<Out>> promise;
        bool done = false;
        ~Guard() {
            if (!done && promise) promise->set_value(std::unexpected(std::string("task was cancelled")));
        }
    };
    auto guard = std::make_shared<Guard>();
    guard->promise = promise;
    pool.submit([guard, job = std::move(job)](std::stop_token stop) mutable {
        guard->done = true;
        try {
            if constexpr (std::is_void_v<R>) {
                job(stop);
                guard->promise->set_value(Out{});
            } else {
                guard->promise->set_value(Out(job(stop)));
            }
        } catch (...) {
            guard->promise->set_value(std::unexpected(failure_text(std::current_exception())));
        }
    });
    return future;
}

}  // namespace qor::runtime
