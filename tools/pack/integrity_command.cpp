/*
 * Runs the integrity command. It lists the client folder and builds the MD5 list of files matching
 * the given core patterns, refusing if any pattern matches nothing. It then writes the integrity
 * document and keeps the patterns, which the patch command later reads back.
 */
#include <fmt/format.h>

#include "client_tree.hpp"
#include "commands.hpp"
#include "core_file_list.hpp"
#include "publish_documents.hpp"

namespace qor::pack {

std::expected<void, std::string> run_integrity(const IntegrityRequest& request) {
    auto tree = list_client_tree(request.client_dir);
    if (!tree) return std::unexpected(tree.error());
    auto list = build_core_file_list(*tree, request.patterns);
    if (!list) return std::unexpected(list.error());
    // A pattern typed now that matches nothing is a typo: the file would go unchecked.
    if (!list->unmatched_patterns.empty()) {
        return std::unexpected(fmt::format("no file matches {}; nothing written",
                                           fmt::join(list->unmatched_patterns, ", ")));
    }
    const PublishFolder folder(request.out);
    // The integrity list is written before the patterns; a failure of either returns its error
    // unchanged.
    if (auto ok = write_integrity(folder, list->checks); !ok) return ok;
    if (auto ok = write_core_patterns(folder, request.patterns); !ok) return ok;
    print_line(fmt::format("integrity: {} core files -> {}", list->checks.size(), "update/integrity.json"));
    return {};
}

}  // namespace qor::pack
