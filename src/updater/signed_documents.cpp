#include "updater/signed_documents.hpp"

#include <charconv>
#include <mutex>

#include <nlohmann/json.hpp>

#include "crypto/digest.hpp"
#include "crypto/minisign.hpp"
#include "fs/atomic_write.hpp"
#include "log/log.hpp"
#include "strings/url_userinfo.hpp"
#include "strings/utf8.hpp"

namespace qor::updater {
namespace {

using Reason = failure::SignatureRefused::Reason;

// Reads and writes of the accepted-times file take turns within the process.
std::mutex& seen_file_turn() {
    static std::mutex turn;
    return turn;
}

// The value of `name:` among the trusted comment's fields (tab or space separated).
std::optional<std::string> comment_field(std::string_view comment, std::string_view name) {
    std::size_t at = 0;
    while (at <= comment.size()) {
        const auto end = comment.find_first_of("\t ", at);
        const std::string_view field = comment.substr(at, end == std::string_view::npos ? end : end - at);
        if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':') {
            return std::string(field.substr(name.size() + 1));
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return std::nullopt;
}

// The address a document belongs to: its address without the last segment.
std::string address_of(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    return strings::without_userinfo(url.substr(0, url.rfind('/')));
}

// Refuses a time older than the newest accepted for this document, else
// records it. An unreadable file counts as empty: it only ever holds times.
std::expected<void, failure::SignatureRefused> accept_time(const PublisherTrust& trust, const std::string& address,
                                                           const std::string& name, std::uint64_t time) {
    if (trust.seen_file.empty()) return {};
    std::lock_guard lock(seen_file_turn());
    nlohmann::json seen = nlohmann::json::object();
    if (auto text = fs::read_file(trust.seen_file, 1 << 20)) {
        auto parsed = nlohmann::json::parse(*text, nullptr, false);
        if (parsed.is_object()) seen = std::move(parsed);
    }
    auto& times = seen[address];
    if (!times.is_object()) times = nlohmann::json::object();
    if (times.contains(name) && times[name].is_number_unsigned() && times[name].get<std::uint64_t>() > time) {
        return std::unexpected(failure::SignatureRefused{name, Reason::Replayed, {}});
    }
    times[name] = time;
    if (auto written = fs::write_file_atomically(trust.seen_file, seen.dump(1)); !written) {
        log::warn(log::target::kHandlers, "Could not record the signature time of {}: {}", name, written.error());
    }
    return {};
}

}  // namespace

std::optional<failure::SignatureRefused> missing_signed_digest(std::string_view label,
                                                               const std::optional<std::string>& sha256,
                                                               const PublisherTrust& trust) {
    if (!trust.on() || (sha256 && !strings::trim_unicode_space(*sha256).empty())) return std::nullopt;
    return failure::SignatureRefused{std::string(label), Reason::NoDigest, {}};
}

std::string signed_document_name(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    return std::string(url.substr(url.rfind('/') + 1));
}

std::expected<void, failure::SignatureRefused> check_document_signature(const network::HttpClient& client,
                                                                        const std::string& url, std::string_view body,
                                                                        const PublisherTrust& trust,
                                                                        const runtime::StopCondition& stop) {
    if (!trust.on()) return {};
    const std::string name = signed_document_name(url);
    const auto refuse = [&](Reason reason, std::string detail) {
        log::warn(log::target::kHandlers, "Refused {} from {}: its signature ({})", name, address_of(url), detail);
        return std::unexpected(failure::SignatureRefused{name, reason, std::move(detail)});
    };
    network::HttpRequest request;
    const auto query = url.find_first_of("?#");
    request.url = url.substr(0, query) + ".minisig" + (query == std::string::npos ? "" : url.substr(query));
    request.max_body_bytes = crypto::kMaxMinisignSignatureBytes;
    auto response = client.send(request, stop);
    if (!response) return refuse(Reason::Missing, response.error().message);
    if (!response->success()) return refuse(Reason::Missing, "HTTP " + network::status_text(response->status));

    auto comment = crypto::minisign_verify(crypto::as_bytes(body), response->body, trust.keys);
    if (!comment) {
        const auto& refusal = comment.error();
        if (refusal.kind == crypto::MinisignRefusal::Kind::UnknownKey) return refuse(Reason::UnknownKey, refusal.detail);
        return refuse(Reason::Invalid, refusal.detail);
    }
    const auto file = comment_field(*comment, "file");
    if (!file || *file != name) return refuse(Reason::OtherDocument, file.value_or("no file: in the trusted comment"));
    const auto stamp = comment_field(*comment, "timestamp");
    std::uint64_t time = 0;
    const auto parsed = stamp ? std::from_chars(stamp->data(), stamp->data() + stamp->size(), time)
                              : std::from_chars_result{nullptr, std::errc::invalid_argument};
    if (!stamp || stamp->empty() || parsed.ec != std::errc() || parsed.ptr != stamp->data() + stamp->size()) {
        return refuse(Reason::Invalid, "no timestamp: in the trusted comment");
    }
    if (auto accepted = accept_time(trust, address_of(url), name, time); !accepted) {
        log::warn(log::target::kHandlers, "Refused {} from {}: signed at {}, older than one already accepted", name,
                  address_of(url), time);
        return accepted;
    }
    return {};
}

}  // namespace qor::updater
