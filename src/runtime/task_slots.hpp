#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "runtime/task_runtime.hpp"

namespace qor::runtime {

// A counting semaphore for tasks: at most `limit` of the jobs submitted here
// run on the runtime at once, the others wait their turn in order. A waiting
// job holds no thread, so a folder of a hundred pictures does not grow the
// runtime's pool to a hundred sleepers.
class TaskSlots : public std::enable_shared_from_this<TaskSlots> {
public:
    static std::shared_ptr<TaskSlots> create(TaskRuntime& rt, std::size_t limit);

    void submit(Task job);

    // max(processors − 1, 1): decoding leaves a core to the window.
    static std::size_t default_limit();

private:
    TaskSlots(TaskRuntime& rt, std::size_t limit) : rt_(rt), free_(limit) {}
    void run(Task job);
    void finished();

    TaskRuntime& rt_;  // outlives every task it runs: its shutdown waits for them
    std::mutex mutex_;
    std::deque<Task> waiting_;
    std::size_t free_;
};

}  // namespace qor::runtime
