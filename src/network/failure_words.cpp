/*
 * Picks the player's sentence for a failed request from the status texts in two passes. The cause,
 * when one is known, chooses the template; only for Cause::Other does the error's kind choose it.
 * Most templates are filled with the retry words, and the proxy ones also with the proxy as shown.
 * Setup, Cancelled, TooLarge and Redirect take no retry words.
 */
#include "network/failure_words.hpp"

#include "texts/fill.hpp"

namespace qor::network {

std::string failure_words(const HttpError& error, const texts::StatusTexts& t, std::string_view retry) {
    using texts::fill_in;
    using Cause = HttpError::Cause;
    using Kind = HttpError::Kind;
    // An empty `retry` means the texts' plain retry words; e.g. failure_words(e, t) with cause
    // Refused gives cause_refused filled with retry_plain.
    const std::string again(retry.empty() ? t.retry_plain : retry);
    switch (error.cause) {
        case Cause::NameNotFound: return fill_in(t.cause_name_not_found, again);
        case Cause::Refused: return fill_in(t.cause_refused, again);
        case Cause::TimedOut: return fill_in(t.cause_timed_out, again);
        case Cause::TlsCertificate: return fill_in(t.cause_tls_certificate, again);
        case Cause::ProxyRefused: return fill_in(t.cause_proxy_refused, error.proxy, again);
        case Cause::ProxyCannotReach: return fill_in(t.cause_proxy_cannot_reach, error.proxy, again);
        case Cause::ProxyLogin: return fill_in(t.cause_proxy_login, error.proxy, again);
        case Cause::CutShort: return fill_in(t.cause_cut_short, again);
        // The status is shown with its reason phrase, e.g. 404 becomes "404 Not Found".
        case Cause::HttpStatus: return fill_in(t.cause_http_status, status_text(error.status), again);
        case Cause::Other: break;
    }
    // Nothing more precise is known: the kind says what happened.
    switch (error.kind) {
        case Kind::Setup: return std::string(t.cause_setup);
        case Kind::Connect: return fill_in(t.cause_no_connection, again);
        case Kind::HeadTimeout:
        case Kind::Timeout:
        case Kind::Stall: return fill_in(t.cause_timed_out, again);
        case Kind::Cancelled: return std::string(t.stopped);
        case Kind::Stream: return fill_in(t.cause_cut_short, again);
        case Kind::Write: return fill_in(t.cause_write, again);
        case Kind::CheckFailed: return fill_in(t.cause_check, again);
        case Kind::TooLarge: return std::string(t.cause_too_large);
        case Kind::Redirect: return std::string(t.cause_redirect);
        case Kind::Proxy: return fill_in(t.cause_proxy_refused, error.proxy, again);
        case Kind::ProxyAuth: return fill_in(t.cause_proxy_login, error.proxy, again);
    }
    // Reached only for a kind value outside the enumerators.
    return fill_in(t.cause_no_connection, again);
}

}  // namespace qor::network
