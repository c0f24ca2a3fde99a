/*
 * Publishes a full client: it lists the source tree, splits it into packages, writes each package
 * as a ZIP archive in the folder's packages folder, and writes client/manifest.json with the
 * packages' sizes and SHA-256. Packing runs on up to two threads. Each thread takes plans by index
 * from a shared counter and writes only its own slot, so the results stay in plan order. After the
 * manifest is written, the published versions decide whether the patch chain restarts at the new
 * version or stays as it was. Package archives that the new manifest no longer names are reported,
 * never removed.
 */
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "archive_writer.hpp"
#include "client_tree.hpp"
#include "commands.hpp"
#include "documents/version_text.hpp"
#include "file_digest.hpp"
#include "fs/atomic_write.hpp"
#include "package_split.hpp"
#include "publish_documents.hpp"

namespace qor::pack {
namespace {

// Packages compress independently; two at a time use both cores of a small
// build machine. The output does not depend on which finishes first.
constexpr unsigned kPackingThreads = 2;

// Writes every plan's archive and returns one manifest entry per plan, in plan order; on failure
// it returns the error of the lowest-numbered failing plan.
std::expected<std::vector<ManifestPackage>, std::string> write_packages(const PublishFolder& folder,
                                                                        const std::vector<PackagePlan>& plans) {
    std::vector<ManifestPackage> packages(plans.size());
    std::vector<std::string> errors(plans.size());
    std::atomic<std::size_t> next{0};
    std::mutex print_mutex;
    const auto work = [&] {
        // next++ hands each index to exactly one thread, and a thread stops once it draws an index
        // past the end.
        for (std::size_t i = next++; i < plans.size(); i = next++) {
            const PackagePlan& plan = plans[i];
            const auto archive = folder.package_archive(plan.id);
            if (auto written = write_archive(archive, plan.files); !written) {
                errors[i] = written.error();
                continue;
            }
            auto sha256 = file_sha256_hex(archive);
            if (!sha256) {
                errors[i] = sha256.error();
                continue;
            }
            std::error_code ec;
            const auto size = std::filesystem::file_size(archive, ec);
            if (ec) {
                errors[i] = fmt::format("{}: {}", fs::display(archive), fs::io_error_text(ec));
                continue;
            }
            // Each thread writes only packages[i] and errors[i] for its own i, so these writes
            // need no lock; only printing is serialized.
            packages[i] = {plan.id, plan.category, PublishFolder::package_address(plan.id), size, plan.extracted_size,
                           plan.files.size(), std::move(*sha256)};
            std::lock_guard lock(print_mutex);
            print_line(fmt::format("package {} ({}): {} files, {} bytes -> {} bytes", plan.id, plan.category,
                                   plan.files.size(), plan.extracted_size, size));
        }
    };
    {
        std::vector<std::jthread> helpers;
        // The helpers number min(2, plans) minus one, and the calling thread works too, so a
        // single plan gets no helper and an empty list does no work.
        for (unsigned t = 1; t < std::min<std::size_t>(kPackingThreads, plans.size()); ++t) helpers.emplace_back(work);
        work();
    }
    // The block above ends by joining the helpers, so every slot is final before the errors are
    // read.
    for (const auto& error : errors) {
        if (!error.empty()) return std::unexpected(error);
    }
    return packages;
}

// Package files in the folder the new manifest no longer names.
std::vector<std::string> stale_packages(const PublishFolder& folder, const std::vector<ManifestPackage>& packages) {
    // The names the manifest keeps, as <id>.zip.
    std::set<std::string> current;
    for (const auto& package : packages) current.insert(package.id + ".zip");
    std::vector<std::string> stale;
    std::error_code ec;
    // An unreadable packages folder sets ec and the loop yields nothing, so no stale package is
    // reported.
    for (const auto& item : std::filesystem::directory_iterator(folder.packages_folder(), ec)) {
        const std::string name = fs::display(item.path().filename());
        if (name.ends_with(".zip") && !current.contains(name)) stale.push_back(name);
    }
    // Sorted so that the warnings come in the same order on every run.
    std::ranges::sort(stale);
    return stale;
}

}  // namespace

std::expected<void, std::string> run_client(const ClientRequest& request) {
    const PublishFolder folder(request.out);
    // The published versions are read first, so an error reading them stops the run before
    // anything is written.
    auto published = read_published_versions(folder);
    if (!published) return std::unexpected(published.error());
    auto tree = list_client_tree(request.source);
    if (!tree) return std::unexpected(tree.error());
    for (const auto& name : tree->skipped) warn(fmt::format("not published (the player's settings or a launcher state file): {}", name));
    if (tree->files.empty()) return std::unexpected(fmt::format("{} holds no file to publish", fs::display(request.source)));

    std::error_code ec;
    std::filesystem::create_directories(folder.packages_folder(), ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", fs::display(folder.packages_folder()), fs::io_error_text(ec)));
    auto packages = write_packages(folder, split_into_packages(tree->files, request.package_size));
    if (!packages) return std::unexpected(packages.error());

    // The totals start at zero and are summed from the packages just written.
    ClientManifest manifest{request.version, request.content_url, 0, 0, std::move(*packages)};
    for (const auto& package : manifest.packages) {
        manifest.total_download_size += package.size;
        manifest.total_extracted_size += package.extracted_size;
    }
    if (auto ok = write_client_manifest(folder, manifest); !ok) return ok;
    print_line(fmt::format("client {}: {} packages, {} bytes to download -> client/manifest.json", request.version,
                           manifest.packages.size(), manifest.total_download_size));

    // A newer client starts the patch chain afresh; an older or equal one
    // leaves the published versions alone, and its players patch from there.
    const auto newest = published->newest();
    // Example: with newest 1.2, a request for 1.3 restarts the chain at base 1.3 with no patches
    // and makes 1.3 the newest version, and having no newest version does the same; a request for
    // 1.2 or lower writes neither file.
    if (!newest || documents::compare_versions(request.version, *newest) > 0) {
        if (published->chain && !published->chain->patches.empty()) {
            warn(fmt::format("the patch chain now starts at {}; its {} earlier patches are no longer offered",
                             request.version, published->chain->patches.size()));
        }
        if (auto ok = write_patch_chain(folder, PatchChain{request.version, {}}); !ok) return ok;
        if (auto ok = write_latest_version(folder, {request.version, "", "", false}); !ok) return ok;
        print_line(fmt::format("newest version: {} (patch chain starts here)", request.version));
    } else if (!published->chain || !published->chain->reaches(request.version)) {
        // An older or equal client that is off the chain is still published but warned about,
        // because its installs cannot be patched to the newest version.
        warn(fmt::format("{} is not on the patch chain: clients installed from these packages cannot be patched "
                         "to {}",
                         request.version, *newest));
    }
    for (const auto& name : stale_packages(folder, manifest.packages)) {
        warn(fmt::format("client/packages/{} is not in the new manifest (left in place)", name));
    }
    return {};
}

}  // namespace qor::pack
