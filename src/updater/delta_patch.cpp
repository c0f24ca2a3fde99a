/*
 * Applies a delta archive to the game folder. The archive is a stored zip whose index entry, a
 * JSON list, names for each file a zstd frame that either rebuilds the file using its current
 * version as the decoder's prefix or writes it whole. apply_delta_archive maps the archive and
 * reads its central directory through stored_entries, then parses the index with
 * parse_delta_index. It then checks every listed file on disk by size and SHA-256 before writing
 * any of them. Files already new are skipped; each other one is decoded by rebuild into a
 * temporary sibling, checked against its new digest and committed. serialize_delta_index writes
 * the JSON the parser reads.
 */
#include "updater/delta_patch.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <zstd.h>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "crypto/digest.hpp"
#include "crypto/hex.hpp"
#include "fs/atomic_write.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "updater/archive_path.hpp"
#include "updater/extract.hpp"
#include "updater/zip_directory.hpp"

namespace qor::updater {
namespace {

using Json = nlohmann::ordered_json;
using Refusal = DeltaRefusal::Kind;

// The index may take at most 16 MiB and the mapped archive at most 2^40 bytes. Any one file, old
// or new, is held to 2^kDeltaMaxWindowLog bytes, the same bound the decoder's window is given.
constexpr std::uint64_t kMaxIndexBytes = 16 * 1024 * 1024;
constexpr std::uint64_t kMaxArchiveBytes = 1ull << 40;
constexpr std::uint64_t kMaxFileBytes = 1ull << kDeltaMaxWindowLog;
// Files are hashed in slices, with the stop condition looked at between them.
constexpr std::size_t kHashSlice = 8 * 1024 * 1024;

std::unexpected<DeltaRefusal> refuse(Refusal kind, std::string detail) {
    return std::unexpected(DeltaRefusal{kind, std::move(detail)});
}

std::string_view kind_name(DeltaFile::Kind kind) { return kind == DeltaFile::Kind::Delta ? "delta" : "whole"; }

// Only exactly 64 lower-case hex characters pass, so an upper-case digest is refused when the
// index is parsed. Digests are later compared as plain strings.
bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 && std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Precondition: `from + length` lies within `bytes`; nothing here checks it.
std::string_view view_of(std::span<const std::uint8_t> bytes, std::uint64_t from, std::uint64_t length) {
    return {reinterpret_cast<const char*>(bytes.data()) + from, static_cast<std::size_t>(length)};
}

// The SHA-256 of `bytes`, in slices; nothing when stopped.
std::optional<std::string> sha256_of(std::span<const std::uint8_t> bytes, const runtime::StopCondition& stop) {
    // With 8 MiB slices a 20 MiB buffer takes three updates (8, 8, then 4 MiB), and the stop
    // condition is looked at before each one.
    crypto::Sha256 hash;
    for (std::size_t at = 0; at < bytes.size(); at += kHashSlice) {
        if (stop.stop_requested()) return std::nullopt;
        hash.update(bytes.subspan(at, std::min(kHashSlice, bytes.size() - at)));
    }
    return crypto::to_hex(hash.finish());
}

// A file of the game folder as it is now: missing, or its size and SHA-256.
struct OnDisk {
    bool exists = false;
    std::uint64_t size = 0;
    std::string sha256;
};

std::expected<OnDisk, DeltaRefusal> look_at(const std::filesystem::path& path, const runtime::StopCondition& stop) {
    std::error_code ec;
    // symlink_status judges a link itself, not its target. Any status error, or nothing at the
    // path, reads as a missing file.
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::exists(status)) return OnDisk{};
    // A non-regular entry gets a marker in place of a digest. The marker is not 64 hex characters,
    // so it can never equal an index digest and the entry is neither already new nor a valid old
    // file.
    if (!std::filesystem::is_regular_file(status)) return OnDisk{true, 0, "not a regular file"};
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return refuse(Refusal::OldFileDiffers, fmt::format("{}: {}", fs::display(path), fs::io_error_text(ec)));
    // An empty file is not mapped; it takes the digest of no bytes.
    if (size == 0) return OnDisk{true, 0, crypto::sha256_hex("")};
    // A file larger than kMaxFileBytes fails the mapping, which refuses the archive as an old file
    // that differs.
    auto mapped = platform::MappedFile::open(path, kMaxFileBytes);
    if (!mapped) return refuse(Refusal::OldFileDiffers, fmt::format("{}: {}", fs::display(path), mapped.error()));
    auto digest = sha256_of(mapped->bytes(), stop);
    if (!digest) return refuse(Refusal::Stopped, "");
    return OnDisk{true, size, std::move(*digest)};
}

// The archive's stored entries, by name: where each one's bytes lie.
struct StoredEntry {
    std::uint64_t offset = 0, size = 0;
};

std::expected<std::map<std::string, StoredEntry>, DeltaRefusal> stored_entries(std::span<const std::uint8_t> bytes) {
    const std::uint64_t size = bytes.size();
    // The directory is sought in the last kDirectoryTailBytes, or in the whole archive when it is
    // smaller. That tail starts at absolute offset size - tail_length.
    const std::uint64_t tail_length = std::min<std::uint64_t>(size, kDirectoryTailBytes);
    auto location = locate_directory(view_of(bytes, size - tail_length, tail_length), size - tail_length, size);
    if (!location) return refuse(Refusal::Unreadable, location.error());
    auto directory = parse_directory(view_of(bytes, location->offset, location->size), *location, size);
    if (!directory) return refuse(Refusal::Unreadable, directory.error());
    std::map<std::string, StoredEntry> entries;
    for (const ZipEntry& entry : directory->entries) {
        if (entry.is_folder()) continue;
        // Only stored entries (method 0, equal sizes) are taken, because frames and the index are
        // read straight out of the mapping without inflating.
        if (entry.method != 0 || entry.compressed_size != entry.size) {
            return refuse(Refusal::Unreadable, fmt::format("{}: not a stored entry", entry.name));
        }
        // At most 64 KiB + 30 bytes of the local header are viewed, and never past the entry's
        // span end, to find where its data begins.
        const std::uint64_t header_bytes = std::min<std::uint64_t>(entry.span_end - entry.local_header_offset, 64 * 1024 + 30);
        auto data = local_data_offset(view_of(bytes, entry.local_header_offset, header_bytes), entry);
        if (!data) return refuse(Refusal::Unreadable, data.error());
        // Offsets are absolute: the local header's offset plus the data's offset within it. If two
        // entries share a name, the later one wins.
        entries[entry.name] = {entry.local_header_offset + *data, entry.size};
    }
    return entries;
}

// Decodes one frame into the file's temporary sibling and puts it in place
// once its digest is the index's.
std::expected<void, DeltaRefusal> rebuild(const std::filesystem::path& game_dir, const DeltaFile& file,
                                          std::string_view frame, const runtime::StopCondition& stop) {
    // A stop while the write is being set up is reported as Stopped and kept apart from a write
    // failure.
    auto write = SingleFileWrite::begin(game_dir, file.path, stop);
    if (!write) {
        return refuse(write.error().kind == ArchiveError::Kind::Stopped ? Refusal::Stopped : Refusal::WriteFailed,
                      fmt::format("{}: {}", file.path, write.error().text));
    }
    // The output is mapped at exactly new_size, so the decoder writes straight into the temporary
    // file.
    auto out = platform::MappedFileWriter::create(write->temp(), file.new_size);
    if (!out) return refuse(Refusal::WriteFailed, fmt::format("{}: {}", fs::display(write->temp()), out.error()));
    {
        std::optional<platform::MappedFile> old;
        // Only a delta from a non-empty old file needs the old bytes. A delta from an empty file,
        // or a whole file, decodes with no prefix.
        if (file.kind == DeltaFile::Kind::Delta && file.old_size > 0) {
            auto mapped = platform::MappedFile::open(write->target(), kMaxFileBytes);
            if (!mapped) return refuse(Refusal::OldFileDiffers, fmt::format("{}: {}", file.path, mapped.error()));
            // The size is checked again because the file may have changed since the plan looked at
            // it.
            if (mapped->bytes().size() != file.old_size) return refuse(Refusal::OldFileDiffers, file.path);
            old.emplace(std::move(*mapped));
        }
        std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> decoder(ZSTD_createDCtx(), &ZSTD_freeDCtx);
        if (!decoder) return refuse(Refusal::FrameFailed, "no memory for a decoder");
        // A frame that asks for a larger window than kDeltaMaxWindowLog fails to decode instead of
        // getting more memory.
        ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax, kDeltaMaxWindowLog);
        if (old) {
            const auto prefix = old->bytes();
            // The old file becomes the prefix that the frame's matches refer to. It must stay
            // mapped until the decode ends, which is why `old` lives inside this block.
            const std::size_t set = ZSTD_DCtx_refPrefix(decoder.get(), prefix.data(), prefix.size());
            if (ZSTD_isError(set)) return refuse(Refusal::FrameFailed, fmt::format("{}: {}", file.path, ZSTD_getErrorName(set)));
        }
        // One call: the whole output is the mapping, so the decoder keeps no
        // window of its own (its memory stays small whatever the file's size).
        const auto target = out->bytes();
        const std::size_t made = ZSTD_decompressDCtx(decoder.get(), target.data(), target.size(), frame.data(), frame.size());
        if (ZSTD_isError(made)) return refuse(Refusal::FrameFailed, fmt::format("{}: {}", file.path, ZSTD_getErrorName(made)));
        // A frame that yields fewer bytes than new_size is refused rather than leaving the
        // mapping's tail unwritten.
        if (made != file.new_size) {
            return refuse(Refusal::FrameFailed, fmt::format("{}: {} bytes decoded, {} expected", file.path, made, file.new_size));
        }
        auto digest = sha256_of(target, stop);
        if (!digest) return refuse(Refusal::Stopped, "");
        // When this refusal returns, only the temporary file has been written; the target is not
        // yet replaced.
        if (*digest != file.new_sha256) return refuse(Refusal::DigestMismatch, file.path);
    }  // the previous version is unmapped before the new one replaces it
    // The writer is closed before the commit, so the temporary file is complete when it takes the
    // target's place.
    if (auto closed = out->close(); !closed) {
        return refuse(Refusal::WriteFailed, fmt::format("{}: {}", fs::display(write->temp()), closed.error()));
    }
    if (auto committed = write->commit(file.executable); !committed) {
        return refuse(Refusal::WriteFailed, fmt::format("{}: {}", file.path, committed.error().text));
    }
    return {};
}

}  // namespace

// ordered_json keeps the fields in this order. The old size and digest appear only for deltas and
// `executable` only when true, which matches what the parser requires and its defaults.
std::string serialize_delta_index(const DeltaIndex& index) {
    Json files = Json::array();
    for (const DeltaFile& f : index.files) {
        Json item = {{"path", f.path}, {"kind", kind_name(f.kind)}, {"entry", f.entry}};
        if (f.kind == DeltaFile::Kind::Delta) {
            item["oldSize"] = f.old_size;
            item["oldSha256"] = f.old_sha256;
        }
        item["newSize"] = f.new_size;
        item["newSha256"] = f.new_sha256;
        if (f.executable) item["executable"] = true;
        files.push_back(std::move(item));
    }
    return Json{{"from", index.from}, {"to", index.to}, {"files", std::move(files)}}.dump(1);
}

std::expected<DeltaIndex, std::string> parse_delta_index(std::string_view text) {
    // Parsing without exceptions: malformed text comes back as a discarded value.
    const Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::unexpected(std::string("the index is not a JSON object"));
    const auto text_of = [](const Json& object, const char* key) -> std::optional<std::string> {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    // A negative or fractional size is not unsigned, so it counts as absent and marks the file
    // incomplete.
    const auto size_of = [](const Json& object, const char* key) -> std::optional<std::uint64_t> {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
        return it->get<std::uint64_t>();
    };
    DeltaIndex index;
    // `from` and `to` are optional; when missing they are left empty, and nothing here checks
    // them.
    index.from = text_of(doc, "from").value_or("");
    index.to = text_of(doc, "to").value_or("");
    const auto files = doc.find("files");
    if (files == doc.end() || !files->is_array()) return std::unexpected(std::string("the index lists no files"));
    std::set<std::string> paths;
    for (const Json& item : *files) {
        if (!item.is_object()) return std::unexpected(std::string("a file of the index is not an object"));
        DeltaFile f;
        const auto path = text_of(item, "path");
        const auto kind = text_of(item, "kind");
        const auto entry = text_of(item, "entry");
        const auto new_size = size_of(item, "newSize");
        const auto new_sha256 = text_of(item, "newSha256");
        if (!path || !kind || !entry || !new_size || !new_sha256 || !is_sha256_hex(*new_sha256)) {
            // The number gives the file's position: `paths` holds every earlier file, so an
            // incomplete third file reads "file 3".
            return std::unexpected(fmt::format("file {} of the index is incomplete", paths.size() + 1));
        }
        f.path = *path;
        f.entry = *entry;
        f.new_size = *new_size;
        f.new_sha256 = *new_sha256;
        // A whole file needs no old size or digest; they keep their defaults of 0 and empty.
        if (*kind == "delta") {
            f.kind = DeltaFile::Kind::Delta;
            const auto old_size = size_of(item, "oldSize");
            const auto old_sha256 = text_of(item, "oldSha256");
            if (!old_size || !old_sha256 || !is_sha256_hex(*old_sha256)) {
                return std::unexpected(fmt::format("{}: a delta without the file it applies to", f.path));
            }
            f.old_size = *old_size;
            f.old_sha256 = *old_sha256;
        } else if (*kind != "whole") {
            return std::unexpected(fmt::format("{}: unknown kind `{}`", f.path, *kind));
        }
        // Both sizes are bounded here so that rebuild's mappings stay within kMaxFileBytes.
        if (f.new_size > kMaxFileBytes || f.old_size > kMaxFileBytes) return std::unexpected(fmt::format("{}: too large", f.path));
        // An `executable` that is not a boolean is ignored, which leaves the default.
        if (const auto executable = item.find("executable"); executable != item.end() && executable->is_boolean()) {
            f.executable = executable->get<bool>();
        }
        // A path listed twice refuses the index, so no two files can be planned onto one target.
        if (!paths.insert(f.path).second) return std::unexpected(fmt::format("{} is listed twice", f.path));
        index.files.push_back(std::move(f));
    }
    return index;
}

std::expected<DeltaApplied, DeltaRefusal> apply_delta_archive(const std::filesystem::path& game_dir,
                                                              const std::filesystem::path& archive,
                                                              const runtime::StopCondition& stop) {
    auto mapped = platform::MappedFile::open(archive, kMaxArchiveBytes);
    if (!mapped) return refuse(Refusal::Unreadable, mapped.error());
    const auto bytes = mapped->bytes();
    auto entries = stored_entries(bytes);
    if (!entries) return std::unexpected(entries.error());
    const auto index_entry = entries->find(std::string(kDeltaIndexEntry));
    // The index must be a stored entry named kDeltaIndexEntry and no larger than 16 MiB.
    if (index_entry == entries->end() || index_entry->second.size > kMaxIndexBytes) {
        return refuse(Refusal::Unreadable, "no index");
    }
    auto index = parse_delta_index(view_of(bytes, index_entry->second.offset, index_entry->second.size));
    if (!index) return refuse(Refusal::Unreadable, index.error());

    // Every file is looked at before anything is written.
    enum class Plan { Rebuild, AlreadyNew };
    std::vector<std::pair<const DeltaFile*, Plan>> plan;
    for (const DeltaFile& file : index->files) {
        const auto relative = safe_archive_path(file.path);
        // A name that safe_archive_path rejects, or one kept_from_archives, refuses the whole
        // archive before anything is written.
        if (!relative || kept_from_archives(*relative)) return refuse(Refusal::Unreadable, fmt::format("{}: refused name", file.path));
        const auto frame = entries->find(file.entry);
        if (frame == entries->end()) return refuse(Refusal::Unreadable, fmt::format("{}: no frame", file.path));
        auto now = look_at(game_dir / *relative, stop);
        if (!now) return std::unexpected(now.error());
        // A file that already has its new size and digest is skipped, so applying the same archive
        // twice rewrites nothing.
        if (now->exists && now->size == file.new_size && now->sha256 == file.new_sha256) {
            plan.emplace_back(&file, Plan::AlreadyNew);
            continue;
        }
        // A delta applies only to the exact old version. A whole file replaces whatever is there,
        // missing or not.
        if (file.kind == DeltaFile::Kind::Delta && !(now->exists && now->size == file.old_size && now->sha256 == file.old_sha256)) {
            return refuse(Refusal::OldFileDiffers, file.path);
        }
        plan.emplace_back(&file, Plan::Rebuild);
    }

    DeltaApplied applied;
    // Files are written one at a time in index order. A refusal midway leaves the earlier files
    // new and the later ones old, each file whole through its own commit.
    for (const auto& [file, step] : plan) {
        if (stop.stop_requested()) return refuse(Refusal::Stopped, "");
        if (step == Plan::AlreadyNew) {
            ++applied.already_new;
            continue;
        }
        // at() finds its entry: the plan holds only files whose frame was found.
        const StoredEntry& frame = entries->at(file->entry);
        if (auto done = rebuild(game_dir, *file, view_of(bytes, frame.offset, frame.size), stop); !done) {
            return std::unexpected(done.error());
        }
        // Deltas count as rebuilt and whole files as written.
        ++(file->kind == DeltaFile::Kind::Delta ? applied.rebuilt : applied.written);
    }
    return applied;
}

}  // namespace qor::updater
