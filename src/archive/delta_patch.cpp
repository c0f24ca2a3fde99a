#include "archive/delta_patch.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
// The decoder writes straight into the output mapping (ZSTD_d_stableOutBuffer).
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "archive/archive_path.hpp"
#include "archive/extract.hpp"
#include "archive/free_space.hpp"
#include "archive/zip_directory.hpp"
#include "crypto/digest.hpp"
#include "crypto/hex.hpp"
#include "fs/atomic_write.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "strings/utf8.hpp"

namespace qor::archive {
namespace {

using Json = nlohmann::ordered_json;
using Refusal = DeltaRefusal::Kind;

constexpr std::uint64_t kMaxIndexBytes = 16 * 1024 * 1024;
constexpr std::uint64_t kMaxArchiveBytes = 1ull << 40;
constexpr std::uint64_t kMaxFileBytes = 1ull << kDeltaMaxWindowLog;
// Files are hashed in slices, with the stop condition looked at between them.
constexpr std::size_t kHashSlice = 8 * 1024 * 1024;

using Clock = std::chrono::steady_clock;

std::int64_t elapsed_ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

std::unexpected<DeltaRefusal> refuse(Refusal kind, std::string detail) {
    return std::unexpected(DeltaRefusal{kind, std::move(detail)});
}

std::string_view kind_name(DeltaFile::Kind kind) { return kind == DeltaFile::Kind::Delta ? "delta" : "whole"; }

bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 && std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string_view view_of(std::span<const std::uint8_t> bytes, std::uint64_t from, std::uint64_t length) {
    return {reinterpret_cast<const char*>(bytes.data()) + from, static_cast<std::size_t>(length)};
}

// The SHA-256 of `bytes`, in slices; nothing when stopped.
std::optional<std::string> sha256_of(std::span<const std::uint8_t> bytes, const runtime::StopCondition& stop) {
    crypto::Sha256 hash;
    for (std::size_t at = 0; at < bytes.size(); at += kHashSlice) {
        if (stop.stop_requested()) return std::nullopt;
        hash.update(bytes.subspan(at, std::min(kHashSlice, bytes.size() - at)));
    }
    return crypto::to_hex(hash.finish());
}

// A file's SHA-256 read through a buffer (no mapping: each byte is read
// once); nothing when stopped.
std::expected<std::optional<std::string>, std::string> file_sha256(const std::filesystem::path& path,
                                                                   const runtime::StopCondition& stop) {
    auto reader = platform::FileReader::open_regular(path);
    if (!reader) return std::unexpected(reader.error());
    crypto::Sha256 hash;
    std::vector<char> buffer(kHashSlice);
    for (;;) {
        if (stop.stop_requested()) return std::optional<std::string>();
        auto got = reader->read(buffer);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        hash.update({reinterpret_cast<const std::uint8_t*>(buffer.data()), *got});
    }
    return std::optional<std::string>(crypto::to_hex(hash.finish()));
}

// A file of the game folder as it is now.
struct OnDisk {
    bool regular = false;  // false: missing, or not a regular file
    std::uint64_t size = 0;
};

OnDisk look_at(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) return {};
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return {};
    return {true, size};
}

// Whether a file is `digest`, or why that could not be told.
std::expected<bool, DeltaRefusal> has_digest(const std::filesystem::path& path, const std::string& digest,
                                             const runtime::StopCondition& stop) {
    auto actual = file_sha256(path, stop);
    if (!actual) return refuse(Refusal::OldFileDiffers, fmt::format("{}: {}", fs::display(path), actual.error()));
    if (!*actual) return refuse(Refusal::Stopped, "");
    return **actual == digest;
}

// The archive's stored entries, by name: where each one's bytes lie.
struct StoredEntry {
    std::uint64_t offset = 0, size = 0;
};

std::expected<std::map<std::string, StoredEntry>, DeltaRefusal> stored_entries(std::span<const std::uint8_t> bytes) {
    const std::uint64_t size = bytes.size();
    const std::uint64_t tail_length = std::min<std::uint64_t>(size, kDirectoryTailBytes);
    auto location = locate_directory(view_of(bytes, size - tail_length, tail_length), size - tail_length, size);
    if (!location) return refuse(Refusal::Unreadable, location.error());
    auto directory = parse_directory(view_of(bytes, location->offset, location->size), *location, size);
    if (!directory) return refuse(Refusal::Unreadable, directory.error());
    std::map<std::string, StoredEntry> entries;
    for (const ZipEntry& entry : directory->entries) {
        if (entry.is_folder()) continue;
        if (entry.method != 0 || entry.compressed_size != entry.size) {
            return refuse(Refusal::Unreadable, fmt::format("{}: not a stored entry", entry.name));
        }
        const std::uint64_t header_bytes = std::min<std::uint64_t>(entry.span_end - entry.local_header_offset, 64 * 1024 + 30);
        auto data = local_data_offset(view_of(bytes, entry.local_header_offset, header_bytes), entry);
        if (!data) return refuse(Refusal::Unreadable, data.error());
        entries[entry.name] = {entry.local_header_offset + *data, entry.size};
    }
    return entries;
}

// A helper thread of one call, joined when it goes (reset() waits for it).
// Nothing when no thread can be had: the caller then does the work itself.
template <typename F>
std::optional<std::jthread> start_helper(F work) {
    try {
        return std::jthread(std::move(work));
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

// What the decoder has written so far, for the thread that hashes behind it.
class OutputProgress {
public:
    void advance(std::size_t produced, bool done) {
        {
            std::lock_guard lock(mutex_);
            produced_ = produced;
            done_ = done_ || done;
        }
        changed_.notify_all();
    }
    // Waits (at most a short slice) for more than `seen` bytes or the end.
    std::pair<std::size_t, bool> wait_past(std::size_t seen) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(20), [&] { return done_ || produced_ > seen; });
        return {produced_, done_};
    }
    std::size_t produced() {
        std::lock_guard lock(mutex_);
        return produced_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t produced_ = 0;
    bool done_ = false;
};

// Input is handed to the decoder in slices this small, so the hashing
// thread can follow its output closely.
constexpr std::size_t kDecodeInputSlice = 4 * 1024;
// The output's pages are set up this far ahead of the decoder.
constexpr std::size_t kPrepareAhead = 32 * 1024 * 1024;
constexpr std::size_t kPrepareStep = 8 * 1024 * 1024;

// Hashes the output as the decoder writes it, setting up its pages ahead of
// the decoder on the way; nothing when the decoding ended early or stopped.
std::optional<std::string> hash_behind(const platform::MappedFileWriter& out, OutputProgress& progress,
                                       const runtime::StopCondition& stop) {
    const auto bytes = out.bytes();
    crypto::Sha256 hash;
    std::size_t hashed = 0, prepared = 0;
    while (hashed < bytes.size()) {
        if (stop.stop_requested()) return std::nullopt;
        const std::size_t produced = progress.produced();
        if (prepared < bytes.size() && prepared < produced + kPrepareAhead) {
            out.prepare(prepared, kPrepareStep);
            prepared += kPrepareStep;
            continue;
        }
        if (produced > hashed) {
            const std::size_t upto = std::min(produced, hashed + kHashSlice);
            hash.update(bytes.subspan(hashed, upto - hashed));
            hashed = upto;
            continue;
        }
        const auto [now, done] = progress.wait_past(hashed);
        if (done && now <= hashed) return std::nullopt;
    }
    return crypto::to_hex(hash.finish());
}

// Decodes `frame` into `out` (the whole output, so the decoder keeps no
// window of its own and its memory stays small whatever the file's size)
// with `reference` as its prefix, and checks the result's size and digest:
// with `parallel`, hashed behind the decoder on a thread of its own.
std::optional<DeltaRefusal> decode_and_check(const DeltaFile& file, std::string_view frame,
                                             std::span<const std::uint8_t> reference, const platform::MappedFileWriter& out,
                                             const runtime::StopCondition& stop, bool parallel) {
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> decoder(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    if (!decoder) return DeltaRefusal{Refusal::FrameFailed, "no memory for a decoder"};
    ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax, kDeltaMaxWindowLog);
    ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_stableOutBuffer, 1);
    if (!reference.empty()) {
        const std::size_t set = ZSTD_DCtx_refPrefix(decoder.get(), reference.data(), reference.size());
        if (ZSTD_isError(set)) return DeltaRefusal{Refusal::FrameFailed, fmt::format("{}: {}", file.path, ZSTD_getErrorName(set))};
    }
    const auto target = out.bytes();
    OutputProgress progress;
    // The hashing thread belongs to this decoding and is joined before it returns.
    std::optional<std::string> behind;
    std::optional<std::jthread> hasher =
        parallel ? start_helper([&out, &progress, &behind, &stop] { behind = hash_behind(out, progress, stop); })
                 : std::nullopt;

    ZSTD_outBuffer output{target.data(), target.size(), 0};
    ZSTD_inBuffer input{frame.data(), 0, 0};
    std::optional<DeltaRefusal> failed;
    for (;;) {
        if (stop.stop_requested()) {
            failed = DeltaRefusal{Refusal::Stopped, ""};
            break;
        }
        input.size = std::min(frame.size(), input.size + kDecodeInputSlice);
        const std::size_t left = ZSTD_decompressStream(decoder.get(), &output, &input);
        if (ZSTD_isError(left)) {
            failed = DeltaRefusal{Refusal::FrameFailed, fmt::format("{}: {}", file.path, ZSTD_getErrorName(left))};
            break;
        }
        progress.advance(output.pos, false);
        if (left == 0) break;  // the frame is complete
        if (input.pos == frame.size() || (output.pos == output.size && input.pos == input.size && input.size == frame.size())) {
            failed = DeltaRefusal{Refusal::FrameFailed, fmt::format("{}: the frame ends early", file.path)};
            break;
        }
    }
    if (!failed && (output.pos != file.new_size || input.pos != frame.size())) {
        failed = DeltaRefusal{Refusal::FrameFailed,
                              fmt::format("{}: {} bytes decoded, {} expected", file.path, output.pos, file.new_size)};
    }
    progress.advance(output.pos, true);
    std::optional<std::string> digest;
    if (hasher) {
        hasher.reset();  // joins
        digest = std::move(behind);
    } else if (!failed) {
        digest = sha256_of(target, stop);
    }
    if (failed) return failed;
    if (!digest) return DeltaRefusal{stop.stop_requested() ? Refusal::Stopped : Refusal::FrameFailed, file.path};
    if (*digest != file.new_sha256) return DeltaRefusal{Refusal::DigestMismatch, file.path};
    return std::nullopt;
}

// One file rebuilt into its temporary sibling, checked, waiting to be put in place.
struct Rebuilt {
    const DeltaFile* file = nullptr;
    std::optional<SingleFileWrite> write;  // none: the file turned out to be new already
};

// Decodes one frame into the file's temporary sibling and checks it. A
// rebuilt file with its new size and SHA-256 proves the previous version was
// the right reference, so the previous version is hashed only when the
// result is refused: to tell an old file that differs (or is already the new
// one) from a damaged frame.
std::expected<Rebuilt, DeltaRefusal> rebuild(const std::filesystem::path& game_dir, const DeltaFile& file,
                                             std::string_view frame, const runtime::StopCondition& stop,
                                             bool parallel) {
    auto write = SingleFileWrite::begin(game_dir, file.path, stop);
    if (!write) {
        return refuse(write.error().kind == ArchiveError::Kind::Stopped ? Refusal::Stopped : Refusal::WriteFailed,
                      fmt::format("{}: {}", file.path, write.error().text));
    }
    const bool delta = file.kind == DeltaFile::Kind::Delta;
    const std::filesystem::path target = write->target();
    auto out = platform::MappedFileWriter::create(write->temp(), file.new_size);
    if (!out) return refuse(Refusal::WriteFailed, fmt::format("{}: {}", fs::display(write->temp()), out.error()));
    std::optional<DeltaRefusal> decoded_badly;
    {
        std::optional<platform::MappedFile> old;
        if (delta && file.old_size > 0) {
            auto mapped = platform::MappedFile::open(target, kMaxFileBytes, platform::MappedFile::Reading::Whole);
            if (!mapped) return refuse(Refusal::OldFileDiffers, fmt::format("{}: {}", file.path, mapped.error()));
            old.emplace(std::move(*mapped));
        }
        decoded_badly = decode_and_check(file, frame, old ? old->bytes() : std::span<const std::uint8_t>{}, *out, stop, parallel);
    }  // the previous version is unmapped before it is replaced
    if (decoded_badly && delta &&
        (decoded_badly->kind == Refusal::FrameFailed || decoded_badly->kind == Refusal::DigestMismatch)) {
        auto old_right = has_digest(target, file.old_sha256, stop);
        if (!old_right) return std::unexpected(old_right.error());
        if (!*old_right) {
            // The same size as the old version but not it: perhaps already the new one.
            auto is_new = has_digest(target, file.new_sha256, stop);
            if (!is_new) return std::unexpected(is_new.error());
            if (*is_new) return Rebuilt{&file, std::nullopt};
            return refuse(Refusal::OldFileDiffers, file.path);
        }
    }
    if (decoded_badly) return std::unexpected(*decoded_badly);
    if (auto closed = out->close(); !closed) {
        return refuse(Refusal::WriteFailed, fmt::format("{}: {}", fs::display(write->temp()), closed.error()));
    }
    return Rebuilt{&file, std::move(*write)};
}

}  // namespace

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
    const Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::unexpected(std::string("the index is not a JSON object"));
    const auto text_of = [](const Json& object, const char* key) -> std::optional<std::string> {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto size_of = [](const Json& object, const char* key) -> std::optional<std::uint64_t> {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
        return it->get<std::uint64_t>();
    };
    DeltaIndex index;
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
            return std::unexpected(fmt::format("file {} of the index is incomplete", paths.size() + 1));
        }
        f.path = *path;
        f.entry = *entry;
        f.new_size = *new_size;
        f.new_sha256 = *new_sha256;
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
        if (f.new_size > kMaxFileBytes || f.old_size > kMaxFileBytes) return std::unexpected(fmt::format("{}: too large", f.path));
        if (const auto executable = item.find("executable"); executable != item.end() && executable->is_boolean()) {
            f.executable = executable->get<bool>();
        }
        if (!paths.insert(f.path).second) return std::unexpected(fmt::format("{} is listed twice", f.path));
        index.files.push_back(std::move(f));
    }
    return index;
}

std::expected<DeltaApplied, DeltaRefusal> apply_delta_archive(const std::filesystem::path& game_dir,
                                                              const std::filesystem::path& archive,
                                                              const runtime::StopCondition& stop, bool parallel) {
    const auto started = Clock::now();
    auto mapped = platform::MappedFile::open(archive, kMaxArchiveBytes);
    if (!mapped) return refuse(Refusal::Unreadable, mapped.error());
    const auto bytes = mapped->bytes();
    auto entries = stored_entries(bytes);
    if (!entries) return std::unexpected(entries.error());
    const auto index_entry = entries->find(std::string(kDeltaIndexEntry));
    if (index_entry == entries->end() || index_entry->second.size > kMaxIndexBytes) {
        return refuse(Refusal::Unreadable, "no index");
    }
    auto index = parse_delta_index(view_of(bytes, index_entry->second.offset, index_entry->second.size));
    if (!index) return refuse(Refusal::Unreadable, index.error());

    // Every file is looked at first: a file to patch that is neither the
    // version the delta starts from nor the one it leads to refuses it.
    enum class Plan { Rebuild, AlreadyNew };
    std::vector<std::pair<const DeltaFile*, Plan>> plan;
    std::set<std::string> targets;  // as the file system may see them: letter case aside
    for (const DeltaFile& file : index->files) {
        const auto relative = safe_archive_path(file.path);
        if (!relative || kept_from_archives(*relative)) return refuse(Refusal::Unreadable, fmt::format("{}: refused name", file.path));
        if (!targets.insert(strings::to_lower_ascii(fs::display(*relative))).second) {
            return refuse(Refusal::Unreadable, fmt::format("{}: the same file twice", file.path));
        }
        if (!entries->contains(file.entry)) return refuse(Refusal::Unreadable, fmt::format("{}: no frame", file.path));
        const auto path = game_dir / *relative;
        const OnDisk now = look_at(path);
        const bool delta = file.kind == DeltaFile::Kind::Delta;
        // The size of the old version: the rebuilt file's digest tells whether it was the old version.
        if (delta && now.regular && now.size == file.old_size) {
            plan.emplace_back(&file, Plan::Rebuild);
            continue;
        }
        bool is_new = false;
        if (now.regular && now.size == file.new_size) {
            auto same = has_digest(path, file.new_sha256, stop);
            if (!same) return std::unexpected(same.error());
            is_new = *same;
        }
        if (is_new) {
            plan.emplace_back(&file, Plan::AlreadyNew);
        } else if (delta) {
            return refuse(Refusal::OldFileDiffers, file.path);
        } else {
            plan.emplace_back(&file, Plan::Rebuild);
        }
    }
    log::debug(log::target::kHandlers, "Delta {} -> {}: {} files looked at in {} ms", index->from, index->to, plan.size(),
              elapsed_ms(started));
    // The rebuilt files all stand beside their old versions until the last is ready.
    std::uint64_t staged = 0;
    for (const auto& [file, step] : plan) {
        if (step == Plan::Rebuild) staged += file->new_size;
    }
    if (auto lacking = space_shortfall(game_dir, staged)) {
        return refuse(Refusal::NoRoom, fmt::format("{} bytes to rebuild, {} free", lacking->needed, lacking->available));
    }

    // Every file is rebuilt and checked beside its target before any target
    // is replaced, so a refusal leaves the folder as it was.
    DeltaApplied applied;
    std::vector<Rebuilt> ready;
    for (const auto& [file, step] : plan) {
        if (stop.stop_requested()) return refuse(Refusal::Stopped, "");
        if (step == Plan::AlreadyNew) {
            ++applied.already_new;
            continue;
        }
        const StoredEntry& frame = entries->at(file->entry);
        const auto began = Clock::now();
        auto rebuilt = rebuild(game_dir, *file, view_of(bytes, frame.offset, frame.size), stop, parallel);
        if (!rebuilt) return std::unexpected(rebuilt.error());
        log::debug(log::target::kHandlers, "Rebuilt {} ({} bytes) in {} ms", file->path, file->new_size, elapsed_ms(began));
        if (!rebuilt->write) {
            ++applied.already_new;
            continue;
        }
        ready.push_back(std::move(*rebuilt));
    }
    for (Rebuilt& file : ready) {
        if (auto committed = file.write->commit(file.file->executable); !committed) {
            return refuse(Refusal::WriteFailed, fmt::format("{}: {}", file.file->path, committed.error().text));
        }
        ++(file.file->kind == DeltaFile::Kind::Delta ? applied.rebuilt : applied.written);
    }
    return applied;
}

}  // namespace qor::archive
