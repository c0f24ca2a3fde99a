/*
 * Builds the core-file list. Each tree file that matches at least one normalized glob pattern gets
 * its MD5 recorded, in tree order. Patterns that matched no file are handed back exactly as they
 * were typed.
 */
#include "core_file_list.hpp"

#include <algorithm>

#include "file_digest.hpp"
#include "path_glob.hpp"

namespace qor::pack {

std::expected<CoreFileList, std::string> build_core_file_list(const ClientTree& tree,
                                                              const std::vector<std::string>& patterns) {
    std::vector<std::string> normalized;
    for (const auto& pattern : patterns) normalized.push_back(normalize_pattern(pattern));
    std::vector<bool> used(patterns.size(), false);

    CoreFileList list;
    for (const TreeFile& file : tree.files) {
        bool wanted = false;
        for (std::size_t i = 0; i < normalized.size(); ++i) {
            // Every pattern is tried even after one has matched, so each pattern that matches any
            // file is marked used; a file matched by several patterns still yields a single check.
            if (glob_matches(normalized[i], file.name)) used[i] = wanted = true;
        }
        if (!wanted) continue;
        auto md5 = file_md5_hex(file.path);
        // A read failure on any matched file aborts the whole list.
        if (!md5) return std::unexpected(md5.error());
        list.checks.push_back({file.name, std::move(*md5)});
    }
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        if (!used[i]) list.unmatched_patterns.push_back(patterns[i]);
    }
    return list;
}

}  // namespace qor::pack
