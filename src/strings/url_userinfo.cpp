#include "strings/url_userinfo.hpp"

namespace qor::strings {
namespace {

constexpr std::string_view kSchemeEnd = "://";

// Removes the user information of the authority that begins at `authority`.
void strip_at(std::string& s, std::size_t authority) {
    const std::size_t end = s.find_first_of("/?#", authority);
    const std::size_t limit = end == std::string::npos ? s.size() : end;
    const std::size_t at = s.rfind('@', limit == 0 ? 0 : limit - 1);
    if (at != std::string::npos && at >= authority && at < limit) s.erase(authority, at + 1 - authority);
}

}  // namespace

std::string without_userinfo(std::string_view url) {
    std::string out(url);
    const std::size_t scheme = out.find(kSchemeEnd);
    if (scheme != std::string::npos) strip_at(out, scheme + kSchemeEnd.size());
    return out;
}

std::string without_userinfo_in(std::string_view text) {
    std::string out(text);
    // Bounded: each pass moves past one "://", and stripping only shortens.
    for (std::size_t from = 0; (from = out.find(kSchemeEnd, from)) != std::string::npos;) {
        from += kSchemeEnd.size();
        // An authority ends at white space or a closing bracket in running text too.
        const std::size_t stop = out.find_first_of(" \t\r\n)]>\"'", from);
        std::string authority_part = out.substr(from, stop == std::string::npos ? std::string::npos : stop - from);
        const std::size_t before = authority_part.size();
        std::string stripped = without_userinfo("x://" + authority_part).substr(4);
        out.replace(from, before, stripped);
    }
    return out;
}

}  // namespace qor::strings
