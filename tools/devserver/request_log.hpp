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
};

// The most recent requests, in arrival order, for tests to inspect.
class RequestLog {
public:
    explicit RequestLog(std::size_t capacity = 10'000) : capacity_(capacity) {}

    void add(RequestRecord record);
    std::vector<RequestRecord> snapshot() const;
    void clear();

private:
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<RequestRecord> records_;
};

}  // namespace qor::devserver
