#pragma once

#include <expected>
#include <string>
#include <vector>

#include "client_tree.hpp"
#include "publish_documents.hpp"

namespace qor::pack {

struct CoreFileList {
    std::vector<CoreFileCheck> checks;            // in the tree's order
    std::vector<std::string> unmatched_patterns;  // as given
};

// The MD5 of every file of `tree` that matches one of `patterns`.
std::expected<CoreFileList, std::string> build_core_file_list(const ClientTree& tree,
                                                              const std::vector<std::string>& patterns);

}  // namespace qor::pack
