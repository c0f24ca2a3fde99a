/*
 * Checks a publisher's minisign signature over a document and ties the signature's trusted comment
 * to the address the document came from and to the clock. check_signed first verifies the bytes
 * against the trusted keys. It then reads file:, path:, timestamp: and, for the version record,
 * expires: out of the comment with comment_field, and compares the first two with
 * signed_document_name and signed_document_path of the same URL. signed_comment writes the
 * tab-separated form that those reads expect. The first check that fails decides the
 * SignatureRefused reason, and every refusal carries the document's name.
 */
#include "documents/signatures.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include "crypto/digest.hpp"
#include "strings/utf8.hpp"

namespace qor::documents {
namespace {

using Reason = SignatureRefused::Reason;

// The value of `name:` among the trusted comment's fields (tab or space separated).
std::optional<std::string> comment_field(std::string_view comment, std::string_view name) {
    // Splits at every tab or space and returns the first field that starts with the name directly
    // followed by ':', so "filex:" never matches "file" and a repeated name yields its earliest
    // value; "timestamp:5\tfile:version" with name "file" gives "version", and a bare "file:"
    // gives an empty value.
    std::size_t at = 0;
    while (at <= comment.size()) {
        const auto end = comment.find_first_of("\t ", at);
        // When no separator follows, npos as the length takes the rest of the comment.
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
    // Absent or empty text is refused before parsing; from_chars on an unsigned type accepts no
    // sign, so "-5" and "+5" fail, and a value that overflows 64 bits fails as well.
    if (!text || text->empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // Any trailing character, as in "12s", is refused because parsing must consume the whole text.
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// The day a time falls on, UTC ("2031-04-05"); times past the year 9999
// read as its last day.
std::string utc_day(std::uint64_t seconds) {
    constexpr std::uint64_t kLastSecondOf9999 = 253402300799;
    // The clamp keeps the cast to a signed count from wrapping negative and keeps the year at four
    // digits; 86400 seconds, for example, gives "1970-01-02".
    const std::chrono::sys_seconds time{std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kLastSecondOf9999)))};
    const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(time)};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                       static_cast<unsigned>(day.day()));
}

}  // namespace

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

// The field order here is free, because comment_field looks fields up by name; expires: is written
// only when it is set.
std::string signed_comment(const SignedFields& fields) {
    std::string comment = fmt::format("timestamp:{}\tfile:{}\tpath:{}", fields.timestamp, fields.file, fields.path);
    if (fields.expires) comment += fmt::format("\texpires:{}", *fields.expires);
    return comment;
}

std::expected<SignedFields, SignatureRefused> check_signed(std::string_view body, std::string_view signature,
                                                           const SignatureCheck& check) {
    // Computed before anything is verified, so even a signature that fails to verify is reported
    // under the document's name.
    const std::string name = signed_document_name(check.url);
    const auto refuse = [&](Reason reason, std::string detail) {
        return std::unexpected(SignatureRefused{name, reason, std::move(detail)});
    };
    auto comment = crypto::minisign_verify(crypto::as_bytes(body), signature, check.keys);
    if (!comment) {
        const auto& refusal = comment.error();
        // Only an unknown key keeps its own reason; every other verification refusal becomes
        // Invalid, with the verifier's detail.
        if (refusal.kind == crypto::MinisignRefusal::Kind::UnknownKey) return refuse(Reason::UnknownKey, refusal.detail);
        return refuse(Reason::Invalid, refusal.detail);
    }
    // Which document, and where: a document signed for another path (a
    // staging copy, another version's list) is another document.
    SignedFields fields;
    const auto file = comment_field(*comment, "file");
    // A missing file: counts as another document, whereas a missing path: counts as Unbound,
    // asking for a new signature.
    if (!file || *file != name) return refuse(Reason::OtherDocument, file.value_or("no file: in the trusted comment"));
    fields.file = *file;
    const auto path = comment_field(*comment, "path");
    if (!path) return refuse(Reason::Unbound, "path:");
    if (*path != signed_document_path(check.url)) return refuse(Reason::OtherDocument, *path);
    fields.path = *path;

    const auto time = seconds_field(comment_field(*comment, "timestamp"));
    if (!time) return refuse(Reason::Invalid, "no timestamp: in the trusted comment");
    // With now at 1000, timestamps up to 87400 pass and 87401 is refused, reported by its UTC day.
    if (*time > check.now + kMaxSignatureLeadSeconds) return refuse(Reason::FromFuture, utc_day(*time));
    fields.timestamp = *time;
    // Only the version record needs expires:; for any other kind an expires: field is ignored and
    // fields.expires stays empty.
    if (check.kind == SignedDocument::VersionRecord) {
        const auto expires_text = comment_field(*comment, "expires");
        if (!expires_text) return refuse(Reason::Unbound, "expires:");
        const auto expires = seconds_field(expires_text);
        if (!expires) return refuse(Reason::Invalid, "expires: is not a time");
        // An expiry equal to the current second already counts as past.
        if (*expires <= check.now) return refuse(Reason::Expired, utc_day(*expires));
        fields.expires = *expires;
    }
    // Replayed is never decided here; the returned timestamp is what the caller compares against
    // the last accepted one.
    return fields;
}

}  // namespace qor::documents
