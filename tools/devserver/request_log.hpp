#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qor::devserver {

// One request as the server saw it.
struct RequestRecord {
    std::string local_address;  // the listening address it arrived on
    std::string method;
    std::string path;
    std::optional<std::string> range;  // the Range header, as sent
    int status = 0;
    std::string remote_address;  // where it came from (address and port)
};

// The most recent requests, in arrival order, for tests to inspect. Bounded
// both in count and in bytes: paths and Range headers are the client's text
// (up to a whole request head each), so a count alone would let a flood of
// long paths hold hundreds of megabytes.
class RequestLog {
public:
    static constexpr std::size_t kDefaultMaxRecords = 10'000;
    static constexpr std::size_t kDefaultMaxBytes = 4u << 20;

    explicit RequestLog(std::size_t max_records = kDefaultMaxRecords, std::size_t max_bytes = kDefaultMaxBytes)
        : max_records_(max_records), max_bytes_(max_bytes) {}

    // Drops the oldest records until both bounds hold again; a record larger
    // than the whole byte bound is not kept.
    void add(RequestRecord record);
    std::vector<RequestRecord> snapshot() const;
    void clear();

    // What one record counts against the byte bound.
    static std::size_t footprint(const RequestRecord& record);
    // The bytes the kept records count, at most max_bytes.
    std::size_t bytes() const;

private:
    std::size_t max_records_;
    std::size_t max_bytes_;
    mutable std::mutex mutex_;
    std::deque<RequestRecord> records_;
    std::size_t bytes_ = 0;
};

}  // namespace qor::devserver
