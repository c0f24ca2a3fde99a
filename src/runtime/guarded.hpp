#pragma once

#include <exception>
#include <string>
#include <utility>

namespace qor::runtime {

// "task failed: <what>" for an exception that ended a job.
std::string failure_text(std::exception_ptr failure);

// Runs a task's body; an exception becomes on_error(text), so whoever waits
// on the task always hears back and never waits on one that died.
template <typename Body, typename OnError>
auto guarded(Body&& body, OnError&& on_error) -> decltype(body()) {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return std::forward<OnError>(on_error)(failure_text(std::current_exception()));
    }
}

}  // namespace qor::runtime
