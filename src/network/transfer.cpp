/*
 * Provides the sinks and checks a transfer feeds: file sinks that truncate or append, a wrapper
 * that keeps error messages, hash and size checks, and a speed meter. Resuming hinges on
 * continues_existing. Only a 206 answer over bytes already on disk lets a sink append and a check
 * keep its earlier count; any other answer starts both from zero. File failures become Write
 * errors that carry the path and the errno text.
 */
#include "network/transfer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "crypto/hex.hpp"
#include "strings/utf8.hpp"

namespace qor::network {
namespace {

HttpError write_error(const std::filesystem::path& path) {
    // errno is cleared before each stream operation, so a value here comes from that operation.
    // When it is still zero, EIO is reported.
    const std::error_code ec(errno ? errno : EIO, std::generic_category());
    return {HttpError::Kind::Write, fmt::format("{}: {} (os error {})", path.string(), ec.message(), ec.value())};
}

std::expected<void, HttpError> open_file(std::ofstream& out, const std::filesystem::path& path, bool append) {
    errno = 0;
    out.open(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (!out) return std::unexpected(write_error(path));
    return {};
}

std::expected<void, HttpError> write_to(std::ofstream& out, const std::filesystem::path& path,
                                        std::string_view chunk) {
    errno = 0;
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out) return std::unexpected(write_error(path));
    return {};
}

std::expected<void, HttpError> close_file(std::ofstream& out, const std::filesystem::path& path) {
    if (!out.is_open()) return {};
    errno = 0;
    out.flush();
    // The flush result is taken before closing, so a failure of either the flush or the close is
    // reported.
    const bool ok = static_cast<bool>(out);
    out.close();
    if (!ok || !out) return std::unexpected(write_error(path));
    return {};
}

}  // namespace

bool continues_existing(const HttpResponse& head, std::uint64_t existing_bytes) {
    // A 200 answer to a range request carries the whole file, so it restarts the file even when
    // bytes already exist. A 206 with nothing on disk also starts fresh.
    return head.status == 206 && existing_bytes > 0;
}

// ---- FileSink ------------------------------------------------------------

std::expected<void, HttpError> FileSink::begin(const HttpResponse&) { return open_file(out_, path_, false); }

std::expected<void, HttpError> FileSink::write(std::string_view chunk) { return write_to(out_, path_, chunk); }

std::expected<void, HttpError> FileSink::finish() { return close_file(out_, path_); }

// ---- ResumingFileSink ----------------------------------------------------

std::expected<void, HttpError> ResumingFileSink::begin(const HttpResponse& head) {
    continued_ = continues_existing(head, existing_);
    return open_file(out_, path_, continued_);
}

std::expected<void, HttpError> ResumingFileSink::write(std::string_view chunk) { return write_to(out_, path_, chunk); }

std::expected<void, HttpError> ResumingFileSink::finish() { return close_file(out_, path_); }

// ---- WatchedSink -----------------------------------------------------------

std::expected<void, HttpError> WatchedSink::begin(const HttpResponse& head) {
    began_ = true;
    // A missing or zero length leaves declared_length_ as it was.
    if (const auto length = head.content_length(); length && *length > 0) declared_length_ = *length;
    auto opened = inner_.begin(head);
    // The inner sink's message is kept as well as returned.
    if (!opened) open_error_ = opened.error().message;
    return opened;
}

std::expected<void, HttpError> WatchedSink::write(std::string_view chunk) {
    auto written = inner_.write(chunk);
    if (!written) write_error_ = written.error().message;
    return written;
}

std::expected<void, HttpError> WatchedSink::finish() {
    auto done = inner_.finish();
    if (!done) write_error_ = done.error().message;
    return done;
}

// ---- Sha256Check -----------------------------------------------------------

Sha256Check::Sha256Check(std::string expected_hex)
    : expected_(strings::to_lower_ascii(strings::trim_unicode_space(expected_hex))) {
    // The expected digest is compared as trimmed, lower-case text. reset starts an empty hash with
    // no cached result.
    reset();
}

void Sha256Check::reset() {
    hash_.emplace();
    hashed_ = 0;
    result_.reset();
}

// Hashes the first length bytes of a partly downloaded file, so the digest after a resumed
// transfer covers the whole file. hashed_ then tells begin how many bytes already exist.
std::expected<void, std::string> Sha256Check::absorb_existing(const std::filesystem::path& path, std::uint64_t length) {
    reset();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const std::error_code ec(errno ? errno : ENOENT, std::generic_category());
        return std::unexpected(fmt::format("{} (os error {})", ec.message(), ec.value()));
    }
    std::vector<char> block(256 * 1024);
    while (hashed_ < length) {
        const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), length - hashed_));
        in.read(block.data(), want);
        const auto got = in.gcount();
        if (got <= 0) break;
        hash_->update({reinterpret_cast<const std::uint8_t*>(block.data()), static_cast<std::size_t>(got)});
        hashed_ += static_cast<std::uint64_t>(got);
    }
    // A file shorter than length leaves no usable partial hash, so everything is discarded.
    if (hashed_ != length) {
        reset();
        return std::unexpected(fmt::format("{}: shorter than {} bytes", path.string(), length));
    }
    return {};
}

void Sha256Check::begin(const HttpResponse& head) {
    // Any answer that does not continue the absorbed bytes drops them, because the body starts
    // over.
    if (!continues_existing(head, hashed_)) reset();
}

std::expected<void, HttpError> Sha256Check::update(std::string_view chunk) {
    hash_->update({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()});
    hashed_ += chunk.size();
    return {};
}

bool Sha256Check::matches() {
    // The digest is computed once and cached, so matches and verify can both be called. verify
    // reads result_, which matches has just filled.
    if (!result_) {
        const auto digest = hash_->finish();
        result_ = crypto::to_hex(digest);
    }
    return *result_ == expected_;
}

std::expected<void, HttpError> Sha256Check::verify() {
    if (matches()) return {};
    return std::unexpected(HttpError{HttpError::Kind::CheckFailed,
                                     fmt::format("SHA-256 {} does not match the expected {}", *result_, expected_)});
}

// ---- SizeCheck -------------------------------------------------------------

void SizeCheck::begin(const HttpResponse& head) {
    // Counting starts from the bytes already on disk when the answer continues them, so limit_ and
    // exact_ apply to the whole file.
    seen_ = continues_existing(head, resumed_from_) ? resumed_from_ : 0;
    exceeded_ = false;
}

std::expected<void, HttpError> SizeCheck::update(std::string_view chunk) {
    seen_ += chunk.size();
    if (seen_ > limit_) {
        exceeded_ = true;
        return std::unexpected(HttpError{HttpError::Kind::CheckFailed, fmt::format("body longer than {} bytes", limit_)});
    }
    return {};
}

std::expected<void, HttpError> SizeCheck::verify() {
    if (exact_ && seen_ != *exact_) {
        return std::unexpected(
            HttpError{HttpError::Kind::CheckFailed, fmt::format("body of {} bytes, expected {}", seen_, *exact_)});
    }
    return {};
}

// ---- SpeedMeter ------------------------------------------------------------

double SpeedMeter::sample(std::uint64_t bytes, Clock::time_point at) {
    // Samples closer together than 50 ms count as 50 ms, and a byte count that went down counts as
    // no gain, so the rate is never negative.
    const double elapsed = std::max(std::chrono::duration<double>(at - last_time_).count(), 0.05);
    const double gained = bytes > last_bytes_ ? static_cast<double>(bytes - last_bytes_) : 0.0;
    const double rate = gained / elapsed;
    // A speed of at most 1 byte per second is replaced by the new rate. Otherwise the rate is
    // smoothed: a speed of 1,000 and a rate of 2,000 give 0.35 × 2,000 + 0.65 × 1,000 = 1,350.
    speed_ = speed_ <= 1.0 ? rate : 0.35 * rate + 0.65 * speed_;
    last_bytes_ = bytes;
    last_time_ = at;
    return speed_;
}

}  // namespace qor::network
