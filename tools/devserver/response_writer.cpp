/*
 * Writes one HTTP response to a socket stream: the head first, then the body in pieces read from a
 * string or an open file. Along the way it applies the BodyShaping test faults: framing choice,
 * pacing to a byte rate, corrupted bytes, a cut or stall after a byte count, or no reply at all.
 * It returns Complete when the connection may stay open, CloseAfter when it may not, and Abort on
 * any write failure, short read or deliberate fault.
 */
#include "response_writer.hpp"

#include <fmt/format.h>

#include "network/reason_phrase.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace qor::devserver {
namespace {

constexpr std::size_t kPieceSize = 64 * 1024;
// When corruption is on, resource bytes at offsets 0, 4096, 8192 and so on are flipped.
constexpr std::uint64_t kCorruptionStride = 4096;

using Framing = BodyShaping::Framing;

// Content-Length or Transfer-Encoding is added from the framing choice. A close-delimited body
// gets neither.
std::string head_text(const HttpResponse& response, bool keep_alive) {
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", response.status, network::reason_phrase(response.status));
    for (const auto& h : response.headers) head += fmt::format("{}: {}\r\n", h.name, h.value);
    switch (response.shaping.framing) {
        case Framing::Declared: head += fmt::format("Content-Length: {}\r\n", response.body_length()); break;
        case Framing::Chunked: head += "Transfer-Encoding: chunked\r\n"; break;
        case Framing::CloseDelimited: break;
    }
    if (!keep_alive) head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

// Copies body bytes [position, position + out.size()) into `out`; fewer at the end.
std::expected<std::size_t, std::string> read_body(const HttpResponse& response, std::uint64_t position,
                                                  std::span<char> out) {
    if (const auto* text = std::get_if<std::string>(&response.body)) {
        // A position at or past the end yields 0, which write_response treats as an abort.
        if (position >= text->size()) return 0;
        const std::size_t n = std::min<std::size_t>(out.size(), text->size() - position);
        std::memcpy(out.data(), text->data() + position, n);
        return n;
    }
    const auto& file = std::get<FileBody>(response.body);
    return file.file.read_at(file.offset + position, out);
}

}  // namespace

ResponseEnd write_response(SocketStream& stream, HttpResponse& response, const ResponseContext& context) {
    const BodyShaping& shaping = response.shaping;
    // A close-delimited body can only end by closing, so it always turns keep-alive off.
    const bool keep_alive = context.keep_alive && !response.close && shaping.framing != Framing::CloseDelimited;
    // An empty reply sends nothing and aborts, except for a head-only request, which still gets
    // its head.
    if (shaping.empty_reply && !context.head_only) return ResponseEnd::Abort;
    if (!stream.write_all(head_text(response, keep_alive), context.stall_limit)) return ResponseEnd::Abort;
    if (context.head_only) return keep_alive ? ResponseEnd::Complete : ResponseEnd::CloseAfter;

    const std::uint64_t total = response.body_length();
    std::uint64_t limit = total;
    enum class Ending { Whole, Cut, Stall } ending = Ending::Whole;
    // The stall replaces the cut only when it comes strictly earlier. A count not below the body
    // length has no effect.
    if (shaping.cut_after && *shaping.cut_after < limit) {
        limit = *shaping.cut_after;
        ending = Ending::Cut;
    }
    if (shaping.stall_after && *shaping.stall_after < limit) {
        limit = *shaping.stall_after;
        ending = Ending::Stall;
    }
    // Paced bodies go out in pieces of about a twentieth of a second each.
    const std::size_t piece =
        shaping.bytes_per_second == 0
            ? kPieceSize
            : static_cast<std::size_t>(std::clamp<std::uint64_t>(shaping.bytes_per_second / 20, 1, kPieceSize));

    std::array<char, kPieceSize> buffer;
    const auto start = Clock::now();
    const std::uint64_t resource_offset = response.body_offset();
    for (std::uint64_t sent = 0; sent < limit;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, limit - sent));
        auto got = read_body(response, sent, std::span(buffer.data(), want));
        if (!got || *got == 0) return ResponseEnd::Abort;  // the file shrank under us
        const std::size_t n = *got;
        if (shaping.corrupt) {
            // Placed by resource offset, so a resumed download is spoiled the same way.
            const std::uint64_t first = resource_offset + sent;
            // Rounds the piece's first offset up to a stride multiple. A piece covering resource
            // bytes 5000 to 70535 flips the bytes at 8192, 12288 and so on, up to 69632.
            for (std::uint64_t at = (first + kCorruptionStride - 1) / kCorruptionStride * kCorruptionStride;
                 at < first + n; at += kCorruptionStride) {
                buffer[at - first] = static_cast<char>(buffer[at - first] ^ 0xFF);
            }
        }
        const std::string_view data(buffer.data(), n);
        bool ok = true;
        if (shaping.framing == Framing::Chunked) {
            // Each piece is its own chunk with its size in hex, so a full 65536-byte piece is
            // announced as "10000".
            ok = stream.write_all(fmt::format("{:x}\r\n", n), context.stall_limit) &&
                 stream.write_all(data, context.stall_limit) && stream.write_all("\r\n", context.stall_limit);
        } else {
            ok = stream.write_all(data, context.stall_limit).has_value();
        }
        if (!ok) return ResponseEnd::Abort;
        sent += n;
        if (shaping.bytes_per_second != 0) {
            // Each piece is due when the whole rate allows for all bytes sent so far. At 100000
            // bytes per second the pieces are 5000 bytes, and the first is due 50 ms after start.
            const auto due = start + std::chrono::microseconds(sent * 1'000'000 / shaping.bytes_per_second);
            if (!stream.pause_until(due)) return ResponseEnd::Abort;
        }
    }

    switch (ending) {
        // A cut stops right after the last byte below the limit, with no chunk terminator.
        case Ending::Cut: return ResponseEnd::Abort;
        case Ending::Stall:
            // Silent but open: the client decides when to give up (or stop() ends it).
            stream.pause_until(Clock::now() + context.max_stall);
            return ResponseEnd::Abort;
        case Ending::Whole: break;
    }
    // Only a whole chunked body gets the terminating zero-length chunk.
    if (shaping.framing == Framing::Chunked && !stream.write_all("0\r\n\r\n", context.stall_limit)) {
        return ResponseEnd::Abort;
    }
    return keep_alive ? ResponseEnd::Complete : ResponseEnd::CloseAfter;
}

}  // namespace qor::devserver
