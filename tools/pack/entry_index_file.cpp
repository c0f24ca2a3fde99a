/*
 * Writes per-archive entry indexes and back-fills missing ones across a publish folder.
 * write_entry_index reads an archive's central directory, hashes each entry and writes the index
 * document beside the archive. add_missing_indexes walks the patch chain and then the client
 * manifest, and goes through index_for for each archive lacking an index. It rewrites only a
 * document that gained an index. run_index is the command wrapper that reports the count.
 */
#include "entry_index_file.hpp"

#include <fmt/format.h>

#include "commands.hpp"
#include "crypto/digest.hpp"
#include "documents/entry_index.hpp"
#include "file_digest.hpp"
#include "fs/atomic_write.hpp"
#include "publish_documents.hpp"
#include "published_archive.hpp"

namespace qor::pack {
namespace {

// Whether `ref` names an index file that is there.
bool index_present(const PublishFolder& folder, const std::optional<documents::EntryIndexRef>& ref) {
    std::error_code ec;
    // An address containing :// is remote and never counts as present. With an error code passed,
    // a filesystem error makes is_regular_file return false, which also counts as absent.
    return ref && ref->url.find("://") == std::string::npos && std::filesystem::is_regular_file(folder.root() / ref->url, ec);
}

// The index of one archive named by a document, or nothing (with a warning)
// when the archive is not one this folder holds in readable form.
std::optional<documents::EntryIndexRef> index_for(const PublishFolder& folder, std::string_view address,
                                                  std::string_view sha256) {
    // Remote archives are passed by with a warning instead of failing the whole pass.
    if (address.find("://") != std::string_view::npos) {
        warn(fmt::format("{} is not in the publish folder: no entry index written for it", address));
        return std::nullopt;
    }
    // The archive is rehashed and must match the document's SHA-256, so no index is built from a
    // file the document does not name; a read error is treated like a mismatch.
    if (auto actual = file_sha256_hex(folder.root() / address); !actual || *actual != sha256) {
        warn(fmt::format("{} is missing or not the archive its document names: no entry index written for it", address));
        return std::nullopt;
    }
    auto written = write_entry_index(folder, address, sha256);
    if (!written) {
        warn(fmt::format("no entry index for {}: {}", address, written.error()));
        return std::nullopt;
    }
    print_line(fmt::format("entry index {} written", written->url));
    return std::move(*written);
}

}  // namespace

std::expected<documents::EntryIndexRef, std::string> write_entry_index(const PublishFolder& folder,
                                                                       std::string_view archive_address,
                                                                       std::string_view archive_sha256) {
    const auto file = folder.root() / archive_address;
    auto archive = read_published_archive(file);
    if (!archive) return std::unexpected(archive.error());
    // entry_sha256s gives one digest per directory entry, in directory order, which the loop below
    // pairs with entries by position.
    auto digests = entry_sha256s(file, archive->directory);
    if (!digests) return std::unexpected(digests.error());
    // The index records the archive's size and SHA-256, the offset where its central directory
    // starts and the SHA-256 of the directory tail; entries are appended next.
    documents::EntryIndex index{archive->size, std::string(archive_sha256), archive->directory.directory_offset,
                                crypto::sha256_hex(archive->directory_tail), {}};
    for (std::size_t i = 0; i < digests->size(); ++i) {
        const auto& entry = archive->directory.entries[i];
        index.entries.push_back({entry.name, entry.size, entry.crc32, std::move((*digests)[i])});
    }
    // The index address is derived from the archive's address by PublishFolder, and the index is
    // written under the folder at that address.
    const std::string address = PublishFolder::index_address(archive_address);
    const std::string text = documents::render_entry_index(index);
    const auto target = folder.root() / address;
    // Written atomically; the returned reference carries the SHA-256 of exactly the text written.
    if (auto written = fs::write_file_atomically(target, text); !written) {
        return std::unexpected(fmt::format("{}: {}", fs::display(target), written.error()));
    }
    return documents::EntryIndexRef{address, crypto::sha256_hex(text)};
}

// Patches and packages get the same treatment. A document is rewritten only if one of its entries
// gained an index, and a failed read or rewrite aborts the pass. The count covers both documents
// together.
std::expected<std::size_t, std::string> add_missing_indexes(const PublishFolder& folder) {
    std::size_t written = 0;
    auto published = read_published_versions(folder);
    if (!published) return std::unexpected(published.error());
    if (published->chain) {
        bool changed = false;
        for (auto& patch : published->chain->patches) {
            // An entry whose index file exists is left alone; one whose named index file is gone
            // gets a new one.
            if (index_present(folder, patch.index)) continue;
            if (auto index = index_for(folder, patch.download_url, patch.sha256)) {
                patch.index = std::move(*index);
                changed = true;
                ++written;
            }
        }
        if (changed) {
            if (auto ok = write_patch_chain(folder, *published->chain); !ok) return std::unexpected(ok.error());
        }
    }
    auto manifest = read_client_manifest(folder);
    if (!manifest) return std::unexpected(manifest.error());
    // The read can succeed with no manifest at all, in which case packages are skipped.
    if (*manifest) {
        bool changed = false;
        for (auto& package : (*manifest)->packages) {
            if (index_present(folder, package.index)) continue;
            if (auto index = index_for(folder, package.path, package.sha256)) {
                package.index = std::move(*index);
                changed = true;
                ++written;
            }
        }
        if (changed) {
            if (auto ok = write_client_manifest(folder, **manifest); !ok) return std::unexpected(ok.error());
        }
    }
    return written;
}

std::expected<std::size_t, std::string> run_index(const IndexRequest& request) {
    auto added = add_missing_indexes(PublishFolder(request.out));
    if (!added) return std::unexpected(added.error());
    // Zero written means every package and patch already had its index, not that nothing was read.
    print_line(*added == 0 ? std::string("every package and patch has its entry index")
                           : fmt::format("{} entry indexes added", *added));
    return added;
}

}  // namespace qor::pack
