#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace qor::network {

// The IPv4 addresses the system resolver gives for `host`, in its order,
// waiting at most `limit` and never past a stop request. The system call
// itself cannot be interrupted, so it runs on a thread of its own that is
// left to finish in the background when the wait ends first; an answer that
// comes too late is dropped.
std::vector<std::string> resolve_ipv4(std::string_view host, std::uint16_t port, std::chrono::milliseconds limit,
                                      std::stop_token stop = {});

}  // namespace qor::network
