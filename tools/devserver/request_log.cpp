#include "request_log.hpp"

namespace qor::devserver {

void RequestLog::add(RequestRecord record) {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
    if (records_.size() > capacity_) records_.pop_front();
}

std::vector<RequestRecord> RequestLog::snapshot() const {
    std::lock_guard lock(mutex_);
    return {records_.begin(), records_.end()};
}

void RequestLog::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

}  // namespace qor::devserver
