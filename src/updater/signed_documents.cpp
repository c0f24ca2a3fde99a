/*
 * Checks service documents against minisign signatures fetched from the document's address with
 * ".minisig" added. It also keeps a JSON file of the newest accepted signature time per address
 * and document name, so an older copy is refused as a replay. check_document_signature returns
 * early when signing is off; otherwise it fetches the signature and has documents::check_signed
 * verify it. Only then does accept_time read, prune, compare and rewrite the times file, under a
 * mutex shared by every call in the process. missing_signed_digest separately refuses an archive
 * with no SHA-256 while signing is on.
 */
#include "updater/signed_documents.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>

#include "fs/atomic_write.hpp"
#include "log/log.hpp"
#include "strings/url_userinfo.hpp"
#include "strings/utf8.hpp"

namespace qor::updater {
namespace {

using Reason = failure::SignatureRefused::Reason;

// Reads and writes of the accepted-times file take turns within the process.
std::mutex& seen_file_turn() {
    // A function-local static, built once on first use and shared by every call; it orders access
    // only within this process, not between processes.
    static std::mutex turn;
    return turn;
}

std::uint64_t now_seconds() {
    using namespace std::chrono;
    // A clock set before the epoch gives a negative count, which is clamped to 0.
    const auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

// The address a document belongs to: its address without the last segment.
std::string address_of(std::string_view url) {
    // Query and fragment go first, then the last segment: "a/b/c?q" becomes "a/b". With no '/',
    // rfind gives npos and the whole string is kept.
    url = url.substr(0, url.find_first_of("?#"));
    return strings::without_userinfo(url.substr(0, url.rfind('/')));
}

// Drops every recorded time further ahead of `now` than a signature may be:
// such a time came from a clock mistake (or from before the launcher refused
// them) and would make every real publication look like an old copy.
void drop_future_times(nlohmann::json& seen, std::uint64_t now) {
    // Entries that are not objects are skipped, and values that are not unsigned numbers are left
    // in place.
    for (auto& [address, times] : seen.items()) {
        if (!times.is_object()) continue;
        for (auto it = times.begin(); it != times.end();) {
            const bool ahead = it->is_number_unsigned() &&
                               it->get<std::uint64_t>() > now + documents::kMaxSignatureLeadSeconds;
            if (ahead) {
                log::warn(log::target::kHandlers, "Dropped the recorded signature time {} of {} at {}: ahead of the "
                          "clock", it->get<std::uint64_t>(), it.key(), address);
            }
            // erase returns the next iterator, so the loop never steps from an erased element.
            it = ahead ? times.erase(it) : std::next(it);
        }
    }
}

// Refuses a time older than the newest accepted for this document, else
// records it. An unreadable file counts as empty: it only ever holds times.
std::expected<void, failure::SignatureRefused> accept_time(const PublisherTrust& trust, const std::string& address,
                                                           const std::string& name, std::uint64_t time,
                                                           std::uint64_t now) {
    // With no times file there is no replay check and nothing is recorded.
    if (trust.seen_file.empty()) return {};
    std::lock_guard lock(seen_file_turn());
    nlohmann::json seen = nlohmann::json::object();
    if (auto text = fs::read_file(trust.seen_file, 1 << 20)) {
        auto parsed = nlohmann::json::parse(*text, nullptr, false);
        // Parsing without exceptions yields a discarded value on bad text; anything but an object
        // starts from empty, which forgets every earlier time.
        if (parsed.is_object()) seen = std::move(parsed);
    }
    // Pruning happens before the comparison, so a time recorded from a wrong clock cannot refuse a
    // genuine publication.
    drop_future_times(seen, now);
    auto& times = seen[address];
    if (!times.is_object()) times = nlohmann::json::object();
    // Only a strictly newer record refuses. With 100 recorded, a signature at 100 is accepted
    // again, while one at 99 is Replayed.
    if (times.contains(name) && times[name].is_number_unsigned() && times[name].get<std::uint64_t>() > time) {
        return std::unexpected(failure::SignatureRefused{name, Reason::Replayed, {}});
    }
    times[name] = time;
    // A failed write is only logged; the document is still accepted, and its time is not there for
    // the next check.
    if (auto written = fs::write_file_atomically(trust.seen_file, seen.dump(1)); !written) {
        log::warn(log::target::kHandlers, "Could not record the signature time of {}: {}", name, written.error());
    }
    return {};
}

// The log's account of a refusal: the clock's refusals name the clock.
std::string refusal_log_text(const failure::SignatureRefused& refusal, std::uint64_t now) {
    switch (refusal.reason) {
        case Reason::FromFuture:
            // The refusal's detail carries the signing time, shown beside this computer's current
            // seconds.
            return fmt::format("signed on {}, ahead of this computer's clock ({})", refusal.detail, now);
        case Reason::Expired: return fmt::format("it expired on {} ({} now)", refusal.detail, now);
        default: return fmt::format("its signature ({})", refusal.detail);
    }
}

}  // namespace

std::optional<failure::SignatureRefused> missing_signed_digest(std::string_view label,
                                                               const std::optional<std::string>& sha256,
                                                               const PublisherTrust& trust) {
    // With signing off nothing is ever refused here; a digest that is empty or only whitespace
    // counts as absent.
    if (!trust.on() || (sha256 && !strings::trim_unicode_space(*sha256).empty())) return std::nullopt;
    return failure::SignatureRefused{std::string(label), Reason::NoDigest, {}};
}

std::expected<void, failure::SignatureRefused> check_document_signature(
    const network::HttpClient& client, const std::string& url, std::string_view body, const PublisherTrust& trust,
    const runtime::StopCondition& stop, documents::SignedDocument kind) {
    if (!trust.on()) return {};
    const std::string name = documents::signed_document_name(url);
    const auto missing = [&](std::string detail) {
        log::warn(log::target::kHandlers, "Refused {} from {}: its signature ({})", name, address_of(url), detail);
        return std::unexpected(failure::SignatureRefused{name, Reason::Missing, std::move(detail)});
    };
    network::HttpRequest request;
    const auto query = url.find_first_of("?#");
    // Any query or fragment moves after the suffix: "a/v?x" asks for "a/v.minisig?x".
    request.url = url.substr(0, query) + ".minisig" + (query == std::string::npos ? "" : url.substr(query));
    request.max_body_bytes = crypto::kMaxMinisignSignatureBytes;
    auto response = client.send(request, stop);
    // A failed transfer and a non-2xx answer for the signature are both refused as Missing.
    if (!response) return missing(response.error().message);
    if (!response->success()) return missing("HTTP " + network::status_text(response->status));

    // The same `now` feeds the verification and the pruning of recorded times, so both judge
    // against one clock reading.
    const std::uint64_t now = now_seconds();
    auto accepted = documents::check_signed(body, response->body, {url, trust.keys, now, kind});
    if (!accepted) {
        log::warn(log::target::kHandlers, "Refused {} from {}: {}", name, address_of(url),
                  refusal_log_text(accepted.error(), now));
        return std::unexpected(std::move(accepted.error()));
    }
    // A time is recorded only after the signature has passed, so a refused document never moves
    // the recorded time.
    if (auto recorded = accept_time(trust, address_of(url), name, accepted->timestamp, now); !recorded) {
        log::warn(log::target::kHandlers, "Refused {} from {}: signed at {}, older than one already accepted", name,
                  address_of(url), accepted->timestamp);
        return recorded;
    }
    return {};
}

}  // namespace qor::updater
