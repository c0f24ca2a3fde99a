#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "runtime/task_runtime.hpp"

namespace qor::app {

// A counting semaphore for tasks: at most `limit` of the jobs submitted here
// run on the runtime at once, the others wait their turn in order. A waiting
// job holds no thread, so a folder of a hundred pictures does not grow the
// runtime's pool to a hundred sleepers.
class TaskSlots : public std::enable_shared_from_this<TaskSlots> {
public:
    static std::shared_ptr<TaskSlots> create(runtime::TaskRuntime& rt, std::size_t limit);

    void submit(runtime::Task job);

    // max(processors − 1, 1): decoding leaves a core to the window.
    static std::size_t default_limit();

private:
    TaskSlots(runtime::TaskRuntime& rt, std::size_t limit) : rt_(rt), free_(limit) {}
    void run(runtime::Task job);
    void finished();

    runtime::TaskRuntime& rt_;  // outlives every task it runs: its shutdown waits for them
    std::mutex mutex_;
    std::deque<runtime::Task> waiting_;
    std::size_t free_;
};

}  // namespace qor::app
