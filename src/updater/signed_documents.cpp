#include "updater/signed_documents.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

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

// A whole decimal number of seconds, nothing else.
std::optional<std::uint64_t> seconds_field(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

std::uint64_t now_seconds() {
    using namespace std::chrono;
    const auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

// The day a time falls on, UTC ("2031-04-05"); times past the year 9999
// read as its last day.
std::string utc_day(std::uint64_t seconds) {
    constexpr std::uint64_t kLastSecondOf9999 = 253402300799;
    const std::chrono::sys_seconds time{std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kLastSecondOf9999)))};
    const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(time)};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                       static_cast<unsigned>(day.day()));
}

// The address a document belongs to: its address without the last segment.
std::string address_of(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    return strings::without_userinfo(url.substr(0, url.rfind('/')));
}

// Drops every recorded time further ahead of `now` than a signature may be:
// such a time came from a clock mistake (or from before the launcher refused
// them) and would make every real publication look like an old copy.
void drop_future_times(nlohmann::json& seen, std::uint64_t now) {
    for (auto& [address, times] : seen.items()) {
        if (!times.is_object()) continue;
        for (auto it = times.begin(); it != times.end();) {
            const bool ahead = it->is_number_unsigned() && it->get<std::uint64_t>() > now + kMaxSignatureLeadSeconds;
            if (ahead) {
                log::warn(log::target::kHandlers, "Dropped the recorded signature time {} of {} at {}: ahead of the "
                          "clock", it->get<std::uint64_t>(), it.key(), address);
            }
            it = ahead ? times.erase(it) : std::next(it);
        }
    }
}

// Refuses a time older than the newest accepted for this document, else
// records it. An unreadable file counts as empty: it only ever holds times.
std::expected<void, failure::SignatureRefused> accept_time(const PublisherTrust& trust, const std::string& address,
                                                           const std::string& name, std::uint64_t time,
                                                           std::uint64_t now) {
    if (trust.seen_file.empty()) return {};
    std::lock_guard lock(seen_file_turn());
    nlohmann::json seen = nlohmann::json::object();
    if (auto text = fs::read_file(trust.seen_file, 1 << 20)) {
        auto parsed = nlohmann::json::parse(*text, nullptr, false);
        if (parsed.is_object()) seen = std::move(parsed);
    }
    drop_future_times(seen, now);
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

std::string signed_document_path(std::string_view url) {
    url = strings::trim_unicode_space(url);
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    url = url.substr(0, url.find_first_of("?#"));
    const auto slash = url.find('/');
    return slash == std::string_view::npos ? std::string("/") : std::string(url.substr(slash));
}

std::string signed_comment(const SignedFields& fields) {
    std::string comment = fmt::format("timestamp:{}\tfile:{}\tpath:{}", fields.timestamp, fields.file, fields.path);
    if (fields.expires) comment += fmt::format("\texpires:{}", *fields.expires);
    return comment;
}

std::expected<void, failure::SignatureRefused> check_document_signature(
    const network::HttpClient& client, const std::string& url, std::string_view body, const PublisherTrust& trust,
    const runtime::StopCondition& stop, SignedDocument kind) {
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
    // Which document, and where: a document signed for another path (a
    // staging copy, another version's list) is another document.
    const auto file = comment_field(*comment, "file");
    if (!file || *file != name) return refuse(Reason::OtherDocument, file.value_or("no file: in the trusted comment"));
    const auto path = comment_field(*comment, "path");
    if (!path) return refuse(Reason::Unbound, "path:");
    if (*path != signed_document_path(url)) return refuse(Reason::OtherDocument, *path);

    const auto time = seconds_field(comment_field(*comment, "timestamp"));
    if (!time) return refuse(Reason::Invalid, "no timestamp: in the trusted comment");
    const std::uint64_t now = now_seconds();
    if (*time > now + kMaxSignatureLeadSeconds) {
        log::warn(log::target::kHandlers, "Refused {} from {}: signed at {}, ahead of this computer's clock ({})", name,
                  address_of(url), *time, now);
        return std::unexpected(failure::SignatureRefused{name, Reason::FromFuture, utc_day(*time)});
    }
    if (kind == SignedDocument::VersionRecord) {
        const auto expires_text = comment_field(*comment, "expires");
        if (!expires_text) return refuse(Reason::Unbound, "expires:");
        const auto expires = seconds_field(expires_text);
        if (!expires) return refuse(Reason::Invalid, "expires: is not a time");
        if (*expires <= now) {
            log::warn(log::target::kHandlers, "Refused {} from {}: it expired at {} ({} now)", name, address_of(url),
                      *expires, now);
            return std::unexpected(failure::SignatureRefused{name, Reason::Expired, utc_day(*expires)});
        }
    }
    if (auto accepted = accept_time(trust, address_of(url), name, *time, now); !accepted) {
        log::warn(log::target::kHandlers, "Refused {} from {}: signed at {}, older than one already accepted", name,
                  address_of(url), *time);
        return accepted;
    }
    return {};
}

}  // namespace qor::updater
