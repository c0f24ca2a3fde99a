/*
 * Restores one ZIP entry into a file of the game folder as the entry's bytes arrive in pieces,
 * starting with its local header. begin checks the entry's flags, method and sizes, opens a
 * temporary sibling through SingleFileWrite and, for a deflated entry, starts zlib. Each feed call
 * adds the next bytes: the header is buffered until whole, then the data is stored or inflated
 * into the temporary file, with its size and CRC-32 kept as it goes. finish checks that everything
 * arrived and matches the directory before it moves the file onto its target; file_crc32 computes
 * a file's CRC-32 on disk.
 */
#include "archive/entry_restore.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <vector>

#include "fs/atomic_write.hpp"
#include "platform/platform.hpp"

namespace qor::archive {
namespace {

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
// Bit 0 of the general-purpose flags marks an encrypted entry.
constexpr std::uint16_t kEncryptedFlag = 0x0001;
constexpr std::size_t kInflateBlock = 64 * 1024;

ArchiveError other(std::string text) { return {ArchiveError::Kind::Other, std::move(text)}; }

// zlib's CRC-32 takes at most an unsigned int of bytes at a time.
std::uint32_t crc_update(std::uint32_t crc, std::string_view bytes) {
    while (!bytes.empty()) {
        // On a 64-bit size_t a view longer than UINT_MAX is taken in several passes, each one no
        // more than UINT_MAX bytes.
        const auto n = static_cast<uInt>(std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max()));
        crc = static_cast<std::uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), n));
        bytes.remove_prefix(n);
    }
    return crc;
}

}  // namespace

std::expected<std::uint32_t, std::string> file_crc32(const std::filesystem::path& path,
                                                     const runtime::StopCondition& stop) {
    auto file = platform::FileReader::open_regular(path);
    if (!file) return std::unexpected(file.error());
    std::vector<char> block(256 * 1024);
    // crc32 with no buffer returns zlib's starting value, so the blocks chain from it.
    std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
    for (;;) {
        // Checked before each 256 KiB read, so a stop ends the hashing within one block.
        if (stop.stop_requested()) return std::unexpected(std::string("stopped"));
        auto got = file->read(block);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        crc = crc_update(crc, std::string_view(block.data(), *got));
    }
    return crc;
}

// Kept behind a unique_ptr so an EntryRestore can be moved while z_stream keeps its address.
struct EntryRestore::State {
    ZipEntry entry;
    std::optional<SingleFileWrite> write;
    std::optional<platform::FileWriter> out;
    std::string header;                   // the local header while it arrives
    // Unset until the whole local header has arrived; feed uses it to tell header bytes from data
    // bytes.
    std::optional<std::uint64_t> data_offset;
    std::uint64_t compressed_taken = 0;   // data bytes consumed
    std::uint64_t written = 0;            // file bytes produced
    std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
    z_stream zs{};
    bool inflating = false;
    bool stream_ended = false;
    std::vector<char> block = std::vector<char>(kInflateBlock);

    // inflating is set only after inflateInit2 succeeds, so inflateEnd never runs on an unstarted
    // stream.
    ~State() {
        if (inflating) inflateEnd(&zs);
    }

    ArchiveError refused(std::string_view why) const { return other(fmt::format("{}: {}", entry.name, why)); }

    std::expected<void, ArchiveError> store(std::string_view bytes) {
        // Refuses output that would pass the directory's size before writing it, so a damaged
        // stream cannot grow the file past it.
        if (written + bytes.size() > entry.size) return std::unexpected(refused("more data than the directory's size"));
        written += bytes.size();
        crc = crc_update(crc, bytes);
        if (auto ok = out->write(bytes); !ok) return std::unexpected(other(fmt::format("{}: {}", fs::display(write->temp()), ok.error())));
        return {};
    }

    std::expected<void, ArchiveError> take_data(std::string_view data) {
        if (entry.method == kStored) {
            // feed has already added this slice to compressed_taken, so the stream ends on the
            // slice that brings it to compressed_size.
            stream_ended = compressed_taken == entry.compressed_size;
            return store(data);
        }
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        zs.avail_in = static_cast<uInt>(data.size());
        // Each pass reuses the whole block for output and writes what inflate produced before the
        // next one.
        while (zs.avail_in > 0 && !stream_ended) {
            zs.next_out = reinterpret_cast<Bytef*>(block.data());
            zs.avail_out = static_cast<uInt>(block.size());
            const int rc = inflate(&zs, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                return std::unexpected(refused(zs.msg ? zs.msg : "damaged compressed data"));
            }
            const std::size_t produced = block.size() - zs.avail_out;
            if (auto ok = store(std::string_view(block.data(), produced)); !ok) return ok;
            if (rc == Z_STREAM_END) stream_ended = true;
            // Z_BUF_ERROR with no output means inflate needs more input: the rest comes with the
            // next feed.
            if (rc == Z_BUF_ERROR && produced == 0) break;
        }
        // Compressed bytes left after Z_STREAM_END but within compressed_size are refused rather
        // than ignored.
        if (stream_ended && zs.avail_in > 0) return std::unexpected(refused("data after the end of its compressed stream"));
        return {};
    }
};

std::expected<EntryRestore, ArchiveError> EntryRestore::begin(const std::filesystem::path& game_dir,
                                                              const ZipEntry& entry,
                                                              const runtime::StopCondition& stop) {
    auto state = std::make_unique<State>();
    state->entry = entry;
    if (entry.flags & kEncryptedFlag) return std::unexpected(state->refused("encrypted entries are not read"));
    if (entry.method != kStored && entry.method != kDeflated) {
        return std::unexpected(state->refused(fmt::format("compression method {} is not read", entry.method)));
    }
    if (entry.method == kStored && entry.compressed_size != entry.size) {
        return std::unexpected(state->refused("a stored entry whose sizes differ"));
    }
    auto write = SingleFileWrite::begin(game_dir, entry.name, stop);
    if (!write) return std::unexpected(write.error());
    auto out = platform::FileWriter::create(write->temp());
    if (!out) return std::unexpected(other(fmt::format("{}: {}", fs::display(write->temp()), out.error())));
    state->write.emplace(std::move(*write));
    state->out.emplace(std::move(*out));
    if (entry.method == kDeflated) {
        // Negative window bits ask zlib for raw deflate, with no zlib header or trailer, which is
        // how ZIP stores it.
        if (inflateInit2(&state->zs, -MAX_WBITS) != Z_OK) return std::unexpected(state->refused("cannot start inflating"));
        state->inflating = true;
    }
    return EntryRestore(std::move(state));
}

EntryRestore::EntryRestore(std::unique_ptr<State> state) : state_(std::move(state)) {}
EntryRestore::EntryRestore(EntryRestore&&) noexcept = default;
EntryRestore& EntryRestore::operator=(EntryRestore&&) noexcept = default;
EntryRestore::~EntryRestore() = default;

std::expected<void, ArchiveError> EntryRestore::feed(std::string_view bytes) {
    State& s = *state_;
    if (!s.data_offset) {
        // The local header first: its fixed part says how long the rest is.
        const auto take_until = [&](std::size_t length) {
            // Takes only what the header still lacks: with 10 bytes held, length 30 and 50
            // offered, 20 are taken and 30 remain for the data.
            const std::size_t take = std::min(bytes.size(), length - std::min(length, s.header.size()));
            s.header.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            return s.header.size() >= length;
        };
        if (!take_until(kLocalHeaderFixedBytes)) return {};
        // A little-endian 16-bit field: the bytes 0x05 0x01 read as 261.
        const auto field = [&](std::size_t at) {
            return static_cast<std::size_t>(static_cast<unsigned char>(s.header[at])) |
                   static_cast<std::size_t>(static_cast<unsigned char>(s.header[at + 1])) << 8;
        };
        // The header's fixed part plus the name and extra-field lengths read at offsets 26 and 28
        // gives its full length.
        if (!take_until(kLocalHeaderFixedBytes + field(26) + field(28))) return {};
        auto offset = local_data_offset(s.header, s.entry);
        if (!offset) return std::unexpected(other(offset.error()));
        s.data_offset = *offset;
    }
    const std::uint64_t left = s.entry.compressed_size - s.compressed_taken;
    // Bytes past compressed_size are dropped, so a caller may pass a range that runs past the
    // entry.
    const auto data = bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(left, bytes.size())));
    if (data.empty()) {
        // An empty stored entry has nothing to end, while an empty deflated one still lacks its
        // end and finish refuses it.
        if (s.entry.compressed_size == 0) s.stream_ended = s.entry.method == kStored;
        return {};
    }
    s.compressed_taken += data.size();
    return s.take_data(data);
}

bool EntryRestore::complete() const {
    return state_->data_offset && state_->compressed_taken == state_->entry.compressed_size;
}

std::expected<void, ArchiveError> EntryRestore::finish() {
    State& s = *state_;
    if (!complete()) return std::unexpected(s.refused("its bytes arrived cut short"));
    // A stored entry has no stream of its own, so reaching compressed_size counts as its end.
    if (s.entry.method == kStored) s.stream_ended = true;
    if (!s.stream_ended) return std::unexpected(s.refused("its compressed stream does not end"));
    if (s.written != s.entry.size) return std::unexpected(s.refused("less data than the directory's size"));
    if (s.crc != s.entry.crc32) return std::unexpected(s.refused("its CRC-32 does not match the directory"));
    if (auto closed = s.out->close(); !closed) {
        return std::unexpected(other(fmt::format("{}: {}", fs::display(s.write->temp()), closed.error())));
    }
    // Only reached once size and CRC-32 both match, so the target is replaced by a checked file
    // only.
    return s.write->commit(s.entry.is_executable());
}

}  // namespace qor::archive
