/*
 * Caps how many jobs run at once. submit takes a free slot or queues the job. When a job ends, its
 * slot goes straight to the next queued job, or back to the free count if none is waiting.
 */
#include "runtime/task_slots.hpp"

#include <algorithm>
#include <thread>

namespace qor::runtime {

std::shared_ptr<TaskSlots> TaskSlots::create(TaskRuntime& rt, std::size_t limit) {
    // A limit of 0 becomes 1, so queued jobs always have a slot to wait for.
    return std::shared_ptr<TaskSlots>(new TaskSlots(rt, std::max<std::size_t>(limit, 1)));
}

std::size_t TaskSlots::default_limit() {
    // hardware_concurrency may report 0 when unknown; both 0 and 1 give a limit of 1.
    const std::size_t cores = std::thread::hardware_concurrency();
    return cores > 1 ? cores - 1 : 1;
}

void TaskSlots::submit(Task job) {
    {
        std::lock_guard lock(mutex_);
        if (free_ == 0) {
            waiting_.push_back(std::move(job));
            return;
        }
        --free_;
    }
    run(std::move(job));
}

void TaskSlots::run(Task job) {
    // The task holds shared_from_this, so the slots outlive every running job and its release.
    rt_.spawn_background([self = shared_from_this(), job = std::move(job)](std::stop_token stop) {
        // The slot passes on however the job ends.
        struct Release {
            TaskSlots& slots;
            ~Release() { slots.finished(); }
        } release{*self};
        job(stop);
    });
}

void TaskSlots::finished() {
    Task next;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            ++free_;
            return;
        }
        next = std::move(waiting_.front());
        waiting_.pop_front();
    }
    run(std::move(next));
}

}  // namespace qor::runtime
