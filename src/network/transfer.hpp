#pragma once

// What differs between downloads: where the body goes (a sink) and what
// watches it as it arrives (checks). The HTTP client streams every chunk
// through them, so a verified download is never read back just to hash it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/digest.hpp"
#include "network/http_client.hpp"

namespace qor::network {

// A response that continues the bytes already held: 206 to a request that
// asked for a range starting after them.
bool continues_existing(const HttpResponse& head, std::uint64_t existing_bytes);

// Receives a body. begin() is called once the final 2xx response head is in,
// before any body byte; write() for every chunk; finish() after the last one.
class BodySink {
public:
    virtual ~BodySink() = default;
    virtual std::expected<void, HttpError> begin(const HttpResponse& head) = 0;
    virtual std::expected<void, HttpError> write(std::string_view chunk) = 0;
    virtual std::expected<void, HttpError> finish() = 0;
};

// Watches a body as it arrives (each chunk before it is stored: a refusal
// keeps the chunk off the disk); verify() runs after the last chunk.
class BodyCheck {
public:
    virtual ~BodyCheck() = default;
    virtual void begin(const HttpResponse& head) = 0;
    virtual std::expected<void, HttpError> update(std::string_view chunk) = 0;
    virtual std::expected<void, HttpError> verify() = 0;
};

// Writes the body to a file, replacing what was there.
class FileSink final : public BodySink {
public:
    explicit FileSink(std::filesystem::path path) : path_(std::move(path)) {}
    std::expected<void, HttpError> begin(const HttpResponse& head) override;
    std::expected<void, HttpError> write(std::string_view chunk) override;
    std::expected<void, HttpError> finish() override;
    const std::filesystem::path& path() const { return path_; }

protected:
    std::expected<void, HttpError> open(bool append);

private:
    std::filesystem::path path_;
    std::ofstream out_;
};

// Continues a partial file: appends when the server sends the requested
// tail (206), starts the file over when it sends the whole body instead.
class ResumingFileSink final : public BodySink {
public:
    ResumingFileSink(std::filesystem::path path, std::uint64_t existing_bytes)
        : path_(std::move(path)), existing_(existing_bytes) {}
    std::expected<void, HttpError> begin(const HttpResponse& head) override;
    std::expected<void, HttpError> write(std::string_view chunk) override;
    std::expected<void, HttpError> finish() override;
    // Known after begin(): whether the bytes already on disk were kept.
    bool continued() const { return continued_; }

private:
    std::filesystem::path path_;
    std::uint64_t existing_;
    bool continued_ = false;
    std::ofstream out_;
};

// Passes a body on to another sink and remembers how far it got, so that a
// failed transfer can tell "never answered" from "could not open where the
// body goes" from "could not store it".
class WatchedSink final : public BodySink {
public:
    explicit WatchedSink(BodySink& inner) : inner_(inner) {}
    std::expected<void, HttpError> begin(const HttpResponse& head) override;
    std::expected<void, HttpError> write(std::string_view chunk) override;
    std::expected<void, HttpError> finish() override;

    bool began() const { return began_; }
    // The exact length the answer declared (none when it declared none or 0).
    std::optional<std::uint64_t> declared_length() const { return declared_length_; }
    const std::optional<std::string>& open_error() const { return open_error_; }
    const std::optional<std::string>& write_error() const { return write_error_; }

private:
    BodySink& inner_;
    bool began_ = false;
    std::optional<std::uint64_t> declared_length_;
    std::optional<std::string> open_error_;
    std::optional<std::string> write_error_;
};

// SHA-256 of the whole file a download produces, computed as the bytes
// arrive. For a resumed download the bytes already on disk are hashed once
// (absorb_existing); a server that starts the body over resets the hash.
class Sha256Check final : public BodyCheck {
public:
    explicit Sha256Check(std::string expected_hex);

    // Hashes the first `length` bytes of `path`, the part a resumed download keeps.
    std::expected<void, std::string> absorb_existing(const std::filesystem::path& path, std::uint64_t length);
    std::uint64_t hashed_bytes() const { return hashed_; }

    void begin(const HttpResponse& head) override;
    std::expected<void, HttpError> update(std::string_view chunk) override;
    std::expected<void, HttpError> verify() override;
    // True when everything hashed so far has the expected digest.
    bool matches();
    // Forgets everything hashed, for a download that starts over.
    void reset();

private:
    std::string expected_;  // lower-case hex, trimmed
    std::optional<crypto::Sha256> hash_;
    std::uint64_t hashed_ = 0;
    std::optional<std::string> result_;
};

// Refuses a body that grows past `limit` bytes, or that ends short of
// `exact` when an exact size is expected. Both count the whole file: when
// the server continues the `resumed_from` bytes already held (206), those
// count as arrived.
class SizeCheck final : public BodyCheck {
public:
    SizeCheck(std::uint64_t limit, std::optional<std::uint64_t> exact, std::uint64_t resumed_from = 0)
        : limit_(limit), exact_(exact), resumed_from_(resumed_from) {}
    void begin(const HttpResponse& head) override;
    std::expected<void, HttpError> update(std::string_view chunk) override;
    std::expected<void, HttpError> verify() override;
    // True once the body went past the limit.
    bool exceeded() const { return exceeded_; }
    // Bytes of the file so far (those resumed from included).
    std::uint64_t seen() const { return seen_; }

private:
    std::uint64_t limit_;
    std::optional<std::uint64_t> exact_;
    std::uint64_t resumed_from_;
    std::uint64_t seen_ = 0;
    bool exceeded_ = false;
};

// Transfer speed smoothed so that a remaining-time estimate does not jump:
// the first rate as measured, then 0.35 of each new rate plus 0.65 of the
// previous speed.
class SpeedMeter {
public:
    using Clock = std::chrono::steady_clock;
    SpeedMeter(std::uint64_t bytes, Clock::time_point at) : last_bytes_(bytes), last_time_(at) {}
    // Bytes per second after a sample of the running total at time `at`.
    double sample(std::uint64_t bytes, Clock::time_point at);
    double speed() const { return speed_; }

private:
    std::uint64_t last_bytes_;
    Clock::time_point last_time_;
    double speed_ = 0;
};

}  // namespace qor::network
