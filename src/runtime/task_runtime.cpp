#include "runtime/task_runtime.hpp"

#include <algorithm>
#include <thread>

#include "runtime/stoppable_wait.hpp"

namespace qor::runtime {

ThreadPool::ThreadPool(std::size_t min_threads, std::size_t max_threads, std::function<void()> on_thread_start)
    : stop_(stop_source_.get_token()),
      max_threads_(std::max<std::size_t>(max_threads, 1)),
      on_thread_start_(std::move(on_thread_start)) {
    try {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < min_threads; ++i) threads_.emplace_back([this] { run(); });
    } catch (...) {
        join();  // the threads already started must not outlive a pool that failed to start
        throw;
    }
}

ThreadPool::~ThreadPool() { join(); }

void ThreadPool::submit(Task task) {
    std::lock_guard lock(mutex_);
    if (stopping_ || stop_.stop_requested()) return;
    queue_.push_back(std::move(task));
    if (idle_ < queue_.size() && threads_.size() < max_threads_) threads_.emplace_back([this] { run(); });
    wake_.notify_one();
}

void ThreadPool::request_stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_source_.request_stop();
    wake_.notify_all();
}

void ThreadPool::join() {
    request_stop();
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
    }
    wake_.notify_all();
    threads.clear();
    std::lock_guard lock(mutex_);
    queue_.clear();
}

void ThreadPool::run() {
    if (on_thread_start_) on_thread_start_();
    std::unique_lock lock(mutex_);
    while (true) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (stopping_) return;
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            task(stop_);
        } catch (...) {
            // A job's failure is its own outcome; it never takes the pool down.
        }
        task = nullptr;
        lock.lock();
    }
}

std::expected<std::unique_ptr<TaskRuntime>, std::string> TaskRuntime::create(
    std::size_t workers, std::function<void()> background_thread_start) {
    try {
        return std::unique_ptr<TaskRuntime>(new TaskRuntime(workers, std::move(background_thread_start)));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

TaskRuntime::TaskRuntime(std::size_t workers, std::function<void()> background_thread_start) {
    const std::size_t cores = std::max<unsigned>(std::thread::hardware_concurrency(), 1);
    const std::size_t base = workers ? workers : cores;
    // Tasks wait on the network while holding a thread, so the pool may grow
    // beyond the core count rather than queue a sign-in behind a download.
    workers_ = std::make_unique<ThreadPool>(base, std::max<std::size_t>(base, 32));
    blocking_ = std::make_unique<ThreadPool>(0, 64);
    background_ = std::make_unique<ThreadPool>(0, std::max<std::size_t>(cores, 2), std::move(background_thread_start));
}

TaskRuntime::~TaskRuntime() { shutdown(); }

void TaskRuntime::spawn(Task task) { workers_->submit(std::move(task)); }

void TaskRuntime::spawn_blocking(Task task) { blocking_->submit(std::move(task)); }

void TaskRuntime::spawn_background(Task task) { background_->submit(std::move(task)); }

void TaskRuntime::shutdown() {
    // Every pool hears the stop before any is waited for: a task waiting on
    // a blocking job must see that job stop too.
    workers_->request_stop();
    blocking_->request_stop();
    background_->request_stop();
    workers_->join();
    blocking_->join();
    background_->join();
}

}  // namespace qor::runtime
