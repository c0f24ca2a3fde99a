#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace qor::platform {
namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// no_proxy as the usual tools read it: "*" for every host, otherwise names
// separated by commas, each matching the host itself and every name under
// it (a leading dot is optional), an address matching itself.
bool bypassed(std::string_view list, const std::string& host) {
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string entry = lower(trimmed(list.substr(0, comma)));
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        if (entry == "*") return true;
        if (entry.starts_with('[') && entry.find(']') != std::string::npos) entry = entry.substr(1, entry.find(']') - 1);
        if (const auto colon = entry.rfind(':'); colon != std::string::npos && entry.find(':') == colon) entry.resize(colon);
        while (entry.starts_with('.')) entry.erase(0, 1);
        if (entry.empty()) continue;
        if (host == entry) return true;
        if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.') return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> system_proxy(std::string_view scheme, std::string_view host) {
    const std::string name = lower(host);
    for (const char* list : {"no_proxy", "NO_PROXY"}) {
        if (const auto value = variable(list)) {
            if (bypassed(*value, name)) return std::nullopt;
            break;
        }
    }
    // Plain http_proxy only in lower case: the upper-case name can be set by
    // a web server for the programs it runs.
    const bool secure = scheme == "https";
    const std::vector<const char*> names = secure ? std::vector<const char*>{"https_proxy", "HTTPS_PROXY"}
                                                  : std::vector<const char*>{"http_proxy"};
    for (const char* var : names) {
        if (auto value = variable(var)) return value;
    }
    for (const char* var : {"all_proxy", "ALL_PROXY"}) {
        if (auto value = variable(var)) return value;
    }
    return std::nullopt;
}

}  // namespace qor::platform
