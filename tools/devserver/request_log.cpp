/*
 * Keeps the bounded request history under one mutex. add charges each record its footprint, and
 * eviction subtracts the same footprint, so bytes_ always equals the sum over the kept records.
 */
#include "request_log.hpp"

namespace qor::devserver {

std::size_t RequestLog::footprint(const RequestRecord& record) {
    return sizeof(RequestRecord) + record.local_address.capacity() + record.method.capacity() +
           record.path.capacity() + (record.range ? record.range->capacity() : 0) + record.remote_address.capacity();
}

void RequestLog::add(RequestRecord record) {
    // The strings arrive as copies of the request's text; shrinking them
    // makes their capacity the bytes they count.
    record.path.shrink_to_fit();
    if (record.range) record.range->shrink_to_fit();
    const std::size_t size = footprint(record);
    std::lock_guard lock(mutex_);
    if (size > max_bytes_) return;
    records_.push_back(std::move(record));
    bytes_ += size;
    while (records_.size() > max_records_ || bytes_ > max_bytes_) {
        bytes_ -= footprint(records_.front());
        records_.pop_front();
    }
}

std::vector<RequestRecord> RequestLog::snapshot() const {
    std::lock_guard lock(mutex_);
    return {records_.begin(), records_.end()};
}

void RequestLog::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
    bytes_ = 0;
}

std::size_t RequestLog::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

}  // namespace qor::devserver
