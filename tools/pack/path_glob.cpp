#include "path_glob.hpp"

#include <vector>

namespace qor::pack {
namespace {

// Backtracking over (pattern position, path position) with every state
// visited once, so no pattern takes more than |pattern| x |path| steps.
class GlobMatch {
public:
    GlobMatch(std::string_view pattern, std::string_view path)
        : pattern_(pattern), path_(path), seen_((pattern.size() + 1) * (path.size() + 1), false) {}

    bool from(std::size_t p, std::size_t s) {
        auto seen = seen_.begin() + static_cast<std::ptrdiff_t>(p * (path_.size() + 1) + s);
        if (*seen) return false;  // already failed from here
        *seen = true;
        if (p == pattern_.size()) return s == path_.size();
        if (pattern_.substr(p).starts_with("**/")) {
            // No folder, or any run that ends at a folder boundary.
            for (std::size_t k = s; k <= path_.size(); ++k) {
                if ((k == s || path_[k - 1] == '/') && from(p + 3, k)) return true;
            }
            return false;
        }
        if (pattern_.substr(p).starts_with("**")) {
            for (std::size_t k = s; k <= path_.size(); ++k) {
                if (from(p + 2, k)) return true;
            }
            return false;
        }
        switch (pattern_[p]) {
            case '*':
                for (std::size_t k = s;; ++k) {
                    if (from(p + 1, k)) return true;
                    if (k == path_.size() || path_[k] == '/') return false;
                }
            case '?': return s < path_.size() && path_[s] != '/' && from(p + 1, s + 1);
            default: return s < path_.size() && path_[s] == pattern_[p] && from(p + 1, s + 1);
        }
    }

private:
    std::string_view pattern_, path_;
    std::vector<bool> seen_;
};

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view path) { return GlobMatch(pattern, path).from(0, 0); }

std::string normalize_pattern(std::string_view pattern) {
    std::string out(pattern);
    for (auto& c : out) {
        if (c == '\\') c = '/';
    }
    while (out.starts_with("./")) out.erase(0, 2);
    return out;
}

}  // namespace qor::pack
