/*
 * Runs the patch command. It checks the new version against what the folder already publishes,
 * diffs the old and new client trees and writes an archive of changed and added files, plus a
 * delta archive if one is asked for. It then appends the patch to the chain and refreshes the
 * integrity list from the kept core patterns. The latest-version document is written last. Removed
 * files only produce warnings.
 */
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "archive/delta_patch.hpp"
#include "archive_writer.hpp"
#include "client_tree.hpp"
#include "commands.hpp"
#include "core_file_list.hpp"
#include "delta_archive.hpp"
#include "documents/version_text.hpp"
#include "file_digest.hpp"
#include "fs/atomic_write.hpp"
#include "publish_documents.hpp"

namespace qor::pack {
namespace {

// changed plus added always equals changed_or_added.size(); unchanged files appear in neither
// list.
struct TreeDifference {
    std::vector<TreeFile> changed_or_added;  // from the new tree, sorted
    std::vector<std::optional<TreeFile>> previous;  // for each of them: the old tree's file, if it had one
    std::size_t changed = 0, added = 0;
    std::vector<std::string> removed;  // only in the old tree
};

std::expected<TreeDifference, std::string> compare_trees(const ClientTree& old_tree, const ClientTree& new_tree) {
    // The string views and pointers refer into old_tree. Each matched name is erased, so what
    // remains at the end is exactly the removed files, in name order.
    std::map<std::string_view, const TreeFile*> old_files;
    for (const auto& file : old_tree.files) old_files.emplace(file.name, &file);
    TreeDifference difference;
    for (const auto& file : new_tree.files) {
        const auto old = old_files.find(file.name);
        if (old == old_files.end()) {
            difference.changed_or_added.push_back(file);
            difference.previous.emplace_back();
            ++difference.added;
            continue;
        }
        const TreeFile& before = *old->second;
        old_files.erase(old);
        // Sizes are compared first, so only same-size files are read byte by byte; a read error
        // aborts the whole diff.
        bool same = before.size == file.size;
        if (same) {
            auto equal = same_content(before.path, file.path);
            if (!equal) return std::unexpected(equal.error());
            same = *equal;
        }
        if (!same) {
            difference.changed_or_added.push_back(file);
            difference.previous.emplace_back(before);
            ++difference.changed;
        }
    }
    for (const auto& [name, file] : old_files) difference.removed.emplace_back(name);
    return difference;
}

// The version a new patch starts from, checked against the one it leads to.
std::expected<std::string, std::string> patch_start(const PublishedVersions& published, const PatchRequest& request) {
    // Without any published version there is nothing to patch from.
    const auto newest = published.newest();
    if (!newest) {
        return std::unexpected(fmt::format(
            "{} has no published version to patch from (no update/version.json or update/chain.json); "
            "publish the client first with `qor-pack client`",
            fs::display(request.out)));
    }
    // Checked before the ordering test, so a version the chain already reaches is reported as
    // already published.
    if (published.chain && published.chain->reaches(request.version)) {
        return std::unexpected(fmt::format("version {} is already published", request.version));
    }
    // The requested version must rank strictly above the newest: equal or older is refused.
    if (documents::compare_versions(request.version, *newest) <= 0) {
        return std::unexpected(fmt::format("version {} is not newer than the published {}", request.version, *newest));
    }
    return *newest;
}

}  // namespace

std::expected<void, std::string> run_patch(const PatchRequest& request) {
    const PublishFolder folder(request.out);
    auto published = read_published_versions(folder);
    if (!published) return std::unexpected(published.error());
    auto from = patch_start(*published, request);
    if (!from) return std::unexpected(from.error());

    auto old_tree = list_client_tree(request.old_dir);
    if (!old_tree) return std::unexpected(old_tree.error());
    auto new_tree = list_client_tree(request.new_dir);
    if (!new_tree) return std::unexpected(new_tree.error());
    for (const auto& name : new_tree->skipped) warn(fmt::format("not published (the player's settings or a launcher state file): {}", name));
    auto difference = compare_trees(*old_tree, *new_tree);
    if (!difference) return std::unexpected(difference.error());
    if (!difference->removed.empty()) {
        warn(fmt::format("a patch cannot delete files; players keep the files NEW_DIR no longer has ({}):",
                         difference->removed.size()));
        for (const auto& name : difference->removed) warn("  " + name);
    }
    if (difference->changed_or_added.empty()) {
        return std::unexpected(std::string("NEW_DIR changes and adds no file compared with OLD_DIR; nothing to publish"));
    }

    const auto archive = folder.patch_archive(request.version);
    std::error_code ec;
    // create_directories succeeds when the folder already exists; only a real error stops here.
    std::filesystem::create_directories(archive.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", fs::display(archive.parent_path()), fs::io_error_text(ec)));
    if (auto written = write_archive(archive, difference->changed_or_added); !written) return written;
    auto sha256 = file_sha256_hex(archive);
    if (!sha256) return std::unexpected(sha256.error());
    const auto archive_size = std::filesystem::file_size(archive, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", fs::display(archive), fs::io_error_text(ec)));

    std::optional<documents::DeltaOffer> delta;
    // Finds the first file over 2^kDeltaMaxWindowLog bytes, the limit the delta writer maps files
    // with. Any such file means no delta, only a warning, and the plain patch is still published.
    const auto too_large = std::ranges::find_if(difference->changed_or_added, [](const TreeFile& file) {
        return file.size > (1ull << archive::kDeltaMaxWindowLog);
    });
    if (request.delta && too_large != difference->changed_or_added.end()) {
        warn(fmt::format("no delta: {} is larger than a delta can patch (2 GiB); players take the patch whole",
                         too_large->name));
    } else if (request.delta) {
        std::vector<DeltaSource> sources;
        // changed_or_added and previous have equal length, index for index, so each source pairs a
        // new file with its old version or with none.
        for (std::size_t i = 0; i < difference->changed_or_added.size(); ++i) {
            sources.push_back({difference->changed_or_added[i], difference->previous[i]});
        }
        const auto delta_file = folder.delta_archive(request.version);
        auto summary = write_delta_archive(delta_file, *from, request.version, sources);
        if (!summary) return std::unexpected(summary.error());
        auto delta_sha256 = file_sha256_hex(delta_file);
        if (!delta_sha256) return std::unexpected(delta_sha256.error());
        const auto delta_size = std::filesystem::file_size(delta_file, ec);
        if (ec) return std::unexpected(fmt::format("{}: {}", fs::display(delta_file), fs::io_error_text(ec)));
        delta = documents::DeltaOffer{PublishFolder::delta_address(request.version), delta_size, *delta_sha256};
        // The ratio divides by at least 1, so an empty patch archive cannot divide by zero; a 30
        // MB delta of a 120 MB patch prints 0.250.
        print_line(fmt::format("delta {} -> {}: {} from the previous version, {} whole -> {} ({} bytes, {:.3f} of the patch)",
                               *from, request.version, summary->deltas, summary->whole,
                               PublishFolder::delta_address(request.version), delta_size,
                               static_cast<double>(delta_size) / static_cast<double>(std::max<std::uint64_t>(archive_size, 1))));
    }

    // With no chain yet, a new one starts at the version this patch comes from.
    PatchChain chain = published->chain.value_or(PatchChain{*from, {}});
    // The new link records from, to, archive address, notice, force flag, archive SHA-256 and
    // size, and the delta offer if one was made.
    chain.patches.push_back({*from, request.version, PublishFolder::patch_address(request.version), request.notice,
                             request.force, *sha256, archive_size, delta});
    if (auto ok = write_patch_chain(folder, chain); !ok) return ok;

    // The core-file list follows the new client; version.json goes last, as
    // it is what tells launchers there is something new.
    auto patterns = read_core_patterns(folder);
    if (!patterns) return std::unexpected(patterns.error());
    // Kept core patterns are reapplied to the new tree. Unmatched patterns only warn here, unlike
    // the integrity command, which refuses them.
    if (*patterns) {
        auto list = build_core_file_list(*new_tree, **patterns);
        if (!list) return std::unexpected(list.error());
        for (const auto& pattern : list->unmatched_patterns) warn(fmt::format("no file of NEW_DIR matches core pattern {}", pattern));
        if (auto ok = write_integrity(folder, list->checks); !ok) return ok;
    } else {
        warn("no core patterns kept (run `qor-pack integrity` once): update/integrity.json not written");
    }
    if (auto ok = write_latest_version(folder, {request.version, PublishFolder::patch_address(request.version),
                                                request.notice, request.force});
        !ok) {
        return ok;
    }
    print_line(fmt::format("patch {} -> {}: {} changed, {} added -> {} ({} bytes, sha256 {})", *from, request.version,
                           difference->changed, difference->added, PublishFolder::patch_address(request.version),
                           archive_size, *sha256));
    return {};
}

}  // namespace qor::pack
