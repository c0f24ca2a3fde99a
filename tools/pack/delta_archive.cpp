#include "delta_archive.hpp"

#include <fmt/format.h>
#include <zip.h>
#include <zstd.h>

#include <bit>
#include <memory>
#include <vector>

#include "crypto/digest.hpp"
#include "crypto/hex.hpp"
#include "fs/atomic_write.hpp"
#include "platform/platform.hpp"
#include "updater/delta_patch.hpp"

namespace qor::pack {
namespace {

// zstd's own default level: what `zstd --patch-from` uses unless told
// otherwise, fast enough for clients of several GiB.
constexpr int kLevel = 3;
constexpr zip_uint16_t kDosTime = 0;
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint32_t kEntryMode = 0100644;
constexpr std::uint64_t kMaxFileBytes = 1ull << updater::kDeltaMaxWindowLog;

using Bytes = std::span<const std::uint8_t>;

struct Mapped {
    std::optional<platform::MappedFile> file;  // none for an empty file
    Bytes bytes() const { return file ? file->bytes() : Bytes{}; }
};

std::expected<Mapped, std::string> map(const TreeFile& file) {
    if (file.size == 0) return Mapped{};
    auto mapped = platform::MappedFile::open(file.path, kMaxFileBytes);
    if (!mapped) return std::unexpected(fmt::format("{}: {}", fs::display(file.path), mapped.error()));
    return Mapped{std::move(*mapped)};
}

// A window that reaches from the end of the new file back over all of the old.
int window_log_for(std::uint64_t old_size, std::uint64_t new_size) {
    const std::uint64_t span = std::max<std::uint64_t>(old_size + new_size, 1);
    return std::clamp(static_cast<int>(std::bit_width(span - 1)), 10, updater::kDeltaMaxWindowLog);
}

std::expected<std::string, std::string> compress(Bytes data, Bytes reference, const std::string& name) {
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    if (!cctx) return std::unexpected(std::string("no memory for zstd"));
    const auto set = [&](ZSTD_cParameter parameter, int value) {
        return !ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), parameter, value));
    };
    const bool ok = set(ZSTD_c_compressionLevel, kLevel) && set(ZSTD_c_checksumFlag, 1) &&
                    set(ZSTD_c_contentSizeFlag, 1) && set(ZSTD_c_enableLongDistanceMatching, 1) &&
                    set(ZSTD_c_windowLog, window_log_for(reference.size(), data.size()));
    if (!ok) return std::unexpected(fmt::format("{}: zstd refused the parameters", name));
    if (!reference.empty()) {
        const std::size_t prefixed = ZSTD_CCtx_refPrefix(cctx.get(), reference.data(), reference.size());
        if (ZSTD_isError(prefixed)) return std::unexpected(fmt::format("{}: {}", name, ZSTD_getErrorName(prefixed)));
    }
    std::string out(ZSTD_compressBound(data.size()), '\0');
    const std::size_t made = ZSTD_compress2(cctx.get(), out.data(), out.size(), data.data(), data.size());
    if (ZSTD_isError(made)) return std::unexpected(fmt::format("{}: {}", name, ZSTD_getErrorName(made)));
    out.resize(made);
    out.shrink_to_fit();  // every frame is held until the archive is written
    return out;
}

std::string sha256_of(Bytes bytes) {
    crypto::Sha256 hash;
    hash.update(bytes);
    return crypto::to_hex(hash.finish());
}

bool executable(const std::filesystem::path& path) {
    std::error_code ec;
    const auto permissions = std::filesystem::status(path, ec).permissions();
    return !ec && (permissions & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
}

}  // namespace

std::expected<DeltaSummary, std::string> write_delta_archive(const std::filesystem::path& target, std::string_view from,
                                                             std::string_view to, std::span<const DeltaSource> files) {
    updater::DeltaIndex index{std::string(from), std::string(to), {}};
    std::vector<std::string> frames;  // libzip reads them at zip_close
    DeltaSummary summary;
    for (const DeltaSource& source : files) {
        const TreeFile& file = source.new_file;
        auto now = map(file);
        if (!now) return std::unexpected(now.error());
        updater::DeltaFile entry;
        entry.path = file.name;
        entry.entry = fmt::format("frames/{}.zst", frames.size());
        entry.new_size = now->bytes().size();
        entry.new_sha256 = sha256_of(now->bytes());
        entry.executable = executable(file.path);
        auto alone = compress(now->bytes(), {}, file.name);
        if (!alone) return std::unexpected(alone.error());
        std::string frame = std::move(*alone);
        if (source.old_file) {
            auto before = map(*source.old_file);
            if (!before) return std::unexpected(before.error());
            auto delta = compress(now->bytes(), before->bytes(), file.name);
            if (!delta) return std::unexpected(delta.error());
            if (delta->size() < frame.size()) {
                frame = std::move(*delta);
                entry.kind = updater::DeltaFile::Kind::Delta;
                entry.old_size = before->bytes().size();
                entry.old_sha256 = sha256_of(before->bytes());
            }
        }
        ++(entry.kind == updater::DeltaFile::Kind::Delta ? summary.deltas : summary.whole);
        index.files.push_back(std::move(entry));
        frames.push_back(std::move(frame));
    }
    const std::string index_text = updater::serialize_delta_index(index);

    int code = 0;
    zip_t* archive = zip_open(fs::display(target).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = fmt::format("{}: {}", fs::display(target), zip_error_strerror(&error));
        zip_error_fini(&error);
        return std::unexpected(text);
    }
    const auto fail = [&](std::string_view what) {
        std::string text = fmt::format("{}: {}", what, zip_strerror(archive));
        zip_discard(archive);
        return std::unexpected(std::move(text));
    };
    const auto add = [&](const std::string& name, const std::string& bytes) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (source == nullptr) return false;
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return false;
        }
        const auto i = static_cast<zip_uint64_t>(index);
        return zip_set_file_compression(archive, i, ZIP_CM_STORE, 0) == 0 &&
               zip_file_set_dostime(archive, i, kDosTime, kDosDate, 0) == 0 &&
               zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, kEntryMode << 16) == 0;
    };
    if (!add(std::string(updater::kDeltaIndexEntry), index_text)) return fail(updater::kDeltaIndexEntry);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!add(index.files[i].entry, frames[i])) return fail(index.files[i].path);
    }
    if (zip_close(archive) != 0) return fail(fs::display(target));
    return summary;
}

}  // namespace qor::pack
