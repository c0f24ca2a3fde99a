/*
 * Builds a patch's delta archive. Each new file is mapped into memory and compressed alone with
 * zstd. When an old version exists, the file is also compressed with that version registered as a
 * prefix reference, and the smaller of the two frames is kept. All frames are held in memory, then
 * written after the serialized index into a zip as stored entries. The window log is sized so a
 * frame can reach back across the whole old file.
 */
#include "delta_archive.hpp"

#include "archive_writer.hpp"

#include <fmt/format.h>
#include <zip.h>
#include <zstd.h>

#include <bit>
#include <memory>
#include <vector>

#include "archive/delta_patch.hpp"
#include "crypto/digest.hpp"
#include "crypto/hex.hpp"
#include "fs/atomic_write.hpp"
#include "platform/platform.hpp"

namespace qor::pack {
namespace {

// zstd's own default level: what `zstd --patch-from` uses unless told
// otherwise, fast enough for clients of several GiB.
constexpr int kLevel = 3;
// Passed to MappedFile::open as its size limit, and also the top of the window range below.
constexpr std::uint64_t kMaxFileBytes = 1ull << archive::kDeltaMaxWindowLog;

using Bytes = std::span<const std::uint8_t>;

// Holds a mapping or nothing; bytes() yields an empty span when there is no mapping, so callers
// treat empty files like any other.
struct Mapped {
    std::optional<platform::MappedFile> file;  // none for an empty file
    Bytes bytes() const { return file ? file->bytes() : Bytes{}; }
};

std::expected<Mapped, std::string> map(const TreeFile& file) {
    // A zero-byte file is never mapped; its Mapped holds no file and yields an empty span.
    if (file.size == 0) return Mapped{};
    auto mapped = platform::MappedFile::open(file.path, kMaxFileBytes);
    if (!mapped) return std::unexpected(fmt::format("{}: {}", fs::display(file.path), mapped.error()));
    return Mapped{std::move(*mapped)};
}

// A window that reaches from the end of the new file back over all of the old.
int window_log_for(std::uint64_t old_size, std::uint64_t new_size) {
    // The window must cover old plus new so matches near the end of the new data reach the start
    // of the reference. bit_width(span - 1) is the smallest log with 2^log >= span: old 3000 and
    // new 1000 give span 4000, and bit_width(3999) is 12 (4096). The max with 1 keeps span - 1
    // from wrapping when both are empty, which then clamps up to 10.
    const std::uint64_t span = std::max<std::uint64_t>(old_size + new_size, 1);
    return std::clamp(static_cast<int>(std::bit_width(span - 1)), 10, archive::kDeltaMaxWindowLog);
}

std::expected<std::string, std::string> compress(Bytes data, Bytes reference, const std::string& name) {
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    if (!cctx) return std::unexpected(std::string("no memory for zstd"));
    // Each setter reports success, and the && chain below stops at the first parameter zstd
    // refuses.
    const auto set = [&](ZSTD_cParameter parameter, int value) {
        return !ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), parameter, value));
    };
    // The checksum flag adds a content checksum to the frame, the content-size flag records the
    // decompressed size in its header, and long-distance matching lets matches be found far back
    // in a large reference.
    const bool ok = set(ZSTD_c_compressionLevel, kLevel) && set(ZSTD_c_checksumFlag, 1) &&
                    set(ZSTD_c_contentSizeFlag, 1) && set(ZSTD_c_enableLongDistanceMatching, 1) &&
                    set(ZSTD_c_windowLog, window_log_for(reference.size(), data.size()));
    if (!ok) return std::unexpected(fmt::format("{}: zstd refused the parameters", name));
    // With no reference this is plain compression; an empty reference is never registered as a
    // prefix.
    if (!reference.empty()) {
        // zstd does not copy a referenced prefix and uses it only for the next frame, so the
        // mapping must stay alive through ZSTD_compress2 below.
        const std::size_t prefixed = ZSTD_CCtx_refPrefix(cctx.get(), reference.data(), reference.size());
        if (ZSTD_isError(prefixed)) return std::unexpected(fmt::format("{}: {}", name, ZSTD_getErrorName(prefixed)));
    }
    // compressBound is the worst-case size, so a single compress2 call always fits; the string is
    // then cut to the bytes actually produced.
    std::string out(ZSTD_compressBound(data.size()), '\0');
    const std::size_t made = ZSTD_compress2(cctx.get(), out.data(), out.size(), data.data(), data.size());
    if (ZSTD_isError(made)) return std::unexpected(fmt::format("{}: {}", name, ZSTD_getErrorName(made)));
    out.resize(made);
    out.shrink_to_fit();  // every frame is held until the archive is written
    return out;
}

std::string sha256_of(Bytes bytes) {
    return crypto::sha256_hex({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

}  // namespace

std::expected<DeltaSummary, std::string> write_delta_archive(const std::filesystem::path& target, std::string_view from,
                                                             std::string_view to, std::span<const DeltaSource> files) {
    archive::DeltaIndex index{std::string(from), std::string(to), {}};
    std::vector<std::string> frames;  // libzip reads them at zip_close
    DeltaSummary summary;
    for (const DeltaSource& source : files) {
        const TreeFile& file = source.new_file;
        auto now = map(file);
        if (!now) return std::unexpected(now.error());
        archive::DeltaFile entry;
        entry.path = file.name;
        // Entry names are frames/N.zst, with N the file's position, so index.files[i] and
        // frames[i] line up for the write loop below.
        entry.entry = fmt::format("frames/{}.zst", frames.size());
        entry.new_size = now->bytes().size();
        entry.new_sha256 = sha256_of(now->bytes());
        entry.executable = is_program(file.path);
        // Compressing alone is always done, even when an old version exists. The delta replaces
        // this frame only if it is strictly smaller, and an entry not switched to Delta below is
        // counted as whole.
        auto alone = compress(now->bytes(), {}, file.name);
        if (!alone) return std::unexpected(alone.error());
        std::string frame = std::move(*alone);
        if (source.old_file) {
            auto before = map(*source.old_file);
            if (!before) return std::unexpected(before.error());
            auto delta = compress(now->bytes(), before->bytes(), file.name);
            if (!delta) return std::unexpected(delta.error());
            // On a tie the standalone frame is kept; old size and old SHA-256 are recorded only
            // for a delta entry.
            if (delta->size() < frame.size()) {
                frame = std::move(*delta);
                entry.kind = archive::DeltaFile::Kind::Delta;
                entry.old_size = before->bytes().size();
                entry.old_sha256 = sha256_of(before->bytes());
            }
        }
        // Picks the counter matching the entry's kind and increments it in place.
        ++(entry.kind == archive::DeltaFile::Kind::Delta ? summary.deltas : summary.whole);
        index.files.push_back(std::move(entry));
        frames.push_back(std::move(frame));
    }
    // Serialized only after every file is processed, since it names each frame's entry and the
    // files' sizes and digests.
    const std::string index_text = archive::serialize_delta_index(index);

    auto opened = open_new_archive(target);
    if (!opened) return std::unexpected(opened.error());
    zip_t* archive = *opened;
    // zip_discard closes the archive without writing it; the message is built from libzip's last
    // error before that.
    const auto fail = [&](std::string_view what) {
        std::string text = fmt::format("{}: {}", what, zip_strerror(archive));
        zip_discard(archive);
        return std::unexpected(std::move(text));
    };
    // Stored: the frames are compressed already, and the launcher reads them in place.
    const auto add = [&](const std::string& name, const std::string& bytes) {
        // zip_source_buffer with freep 0 does not take ownership and libzip reads the bytes at
        // zip_close, so index_text and frames must stay alive until then.
        return add_entry(archive, name, zip_source_buffer(archive, bytes.data(), bytes.size(), 0), ZIP_CM_STORE, false);
    };
    // The index is added first, so it is the archive's first entry; frames follow in index order.
    if (!add(std::string(archive::kDeltaIndexEntry), index_text)) return fail(archive::kDeltaIndexEntry);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!add(index.files[i].entry, frames[i])) return fail(index.files[i].path);
    }
    // zip_close is where the data is written; if it fails, the still-open archive is discarded
    // through fail.
    if (zip_close(archive) != 0) return fail(fs::display(target));
    return summary;
}

}  // namespace qor::pack
