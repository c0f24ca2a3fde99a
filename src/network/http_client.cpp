#include "network/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "fs/atomic_write.hpp"
#include "log/log.hpp"
#include "network/proxy_route.hpp"
#include "network/reason_phrase.hpp"
#include "network/transfer.hpp"
#include "strings/url_userinfo.hpp"
#include "strings/utf8.hpp"

namespace qor::network {
namespace {

// How often a transfer looks at its deadlines, the pause flag and the stop
// token while it waits.
constexpr std::chrono::milliseconds kPollSlice{100};
// Bytes of an error reply read before it is cut short (its status is what counts).
constexpr std::uint64_t kMaxErrorBody = 64 * 1024;

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

// One connection's worth of libcurl state: a transfer handle and the engine
// that owns its connection cache. Kept in the client's pool between
// requests so the next request reuses the connection.
struct Session {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;

    Session() : multi(curl_multi_init()), easy(curl_easy_init()) {}
    ~Session() {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    bool valid() const { return multi && easy; }
};

// Everything the callbacks of one request share.
struct Transfer {
    const HttpRequest* request = nullptr;
    const BodyHandling* body = nullptr;
    HttpResponse response;
    bool head_done = false;
    bool body_accepted = false;  // a 2xx head handed the body to the sink or the buffer
    // The body of an error reply was cut short on purpose: the reply is
    // still an answer with its status.
    bool error_body_cut = false;
    std::optional<HttpError> failure;  // set by a callback that stopped the transfer
    std::uint64_t discarded = 0;
    // The stall window: when it began and what the body brought since.
    Clock::time_point window_start = Clock::now();
    std::uint64_t window_bytes = 0;
    // The shared download budget, and whether it held this transfer back
    // within the current stall window (time spent waiting on the budget is
    // not a stall).
    RateLimit* limit = nullptr;
    bool held_back = false;
    bool paused = false;  // the budget is in debt: the chunk waits in libcurl
    std::optional<config::ProxySetting> proxy;  // the proxy this request goes through
    // An http:// request handed to an HTTP proxy as it is, not tunnelled:
    // for proxies that refuse CONNECT to the service's port.
    bool forwarded = false;

    std::expected<void, HttpError> on_head_complete() {
        head_done = true;
        window_start = Clock::now();
        window_bytes = 0;
        if (!response.success() || request->method == "HEAD") return {};
        body_accepted = true;
        if (body && body->sink) {
            for (BodyCheck* check : body->checks) check->begin(response);
            return body->sink->begin(response);
        }
        return {};
    }

    std::expected<void, HttpError> on_body(std::string_view chunk) {
        window_bytes += chunk.size();
        if (!body_accepted) {
            // The body of an error reply is of no use; read a little of it so
            // the connection can be reused, then give up on it.
            discarded += chunk.size();
            if (discarded > kMaxErrorBody) {
                error_body_cut = true;
                return std::unexpected(HttpError{HttpError::Kind::Stream, "error body too long"});
            }
            return {};
        }
        if (body && body->sink) {
            // Checked before it is stored: a body refused for its size never
            // puts the refused bytes on disk.
            for (BodyCheck* check : body->checks) {
                if (auto checked = check->update(chunk); !checked) return checked;
            }
            if (auto written = body->sink->write(chunk); !written) return written;
            if (body->on_stored) body->on_stored(chunk.size());
            return {};
        }
        if (response.body.size() + chunk.size() > request->max_body_bytes) {
            return std::unexpected(HttpError{
                HttpError::Kind::TooLarge, fmt::format("response body larger than {} bytes", request->max_body_bytes)});
        }
        response.body.append(chunk);
        return {};
    }

    // True when the body brought less than its minimum within a whole window.
    bool stalled(Clock::time_point now) {
        if (!head_done || request->stall_timeout.count() <= 0) return false;
        if (now - window_start < request->stall_timeout) return false;
        if (window_bytes < std::max<std::uint64_t>(request->stall_min_bytes, 1) && !held_back) return true;
        held_back = false;
        window_start = now;
        window_bytes = 0;
        return false;
    }
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // Over the download budget: libcurl keeps this chunk and stops reading
    // (the sender slows down to match) until drive() resumes the transfer.
    // Only downloads into a sink wait: the small replies collected in memory
    // (account calls, the service's documents, the manifest) have overall
    // time limits the budget must not eat; their bytes still count.
    if (t->limit && t->head_done && t->body && t->body->sink && t->limit->wait().count() > 0) {
        t->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (!t->head_done) {
        if (auto begun = t->on_head_complete(); !begun) {
            t->failure = begun.error();
            return 0;
        }
    }
    if (auto stored = t->on_body(std::string_view(data, n)); !stored) {
        if (!t->error_body_cut) t->failure = stored.error();
        return 0;  // makes libcurl stop with a write error
    }
    if (t->limit) t->limit->take(n);
    return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new response: after a redirect, or the final one after 100 Continue.
        t->response.headers.clear();
        t->head_done = false;
        const auto space = line.find(' ');
        t->response.status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        const bool interim = t->response.status >= 100 && t->response.status < 200;
        const bool redirect = t->response.status >= 300 && t->response.status < 400 && t->response.header("location");
        if (!interim && !redirect) {
            if (auto begun = t->on_head_complete(); !begun) {
                t->failure = begun.error();
                return 0;
            }
        }
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    t->response.headers.emplace_back(strings::to_lower_ascii(strings::trim_ascii(line.substr(0, colon))),
                                     std::string(strings::trim_ascii(line.substr(colon + 1))));
    return n;
}

using SlistPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// What libcurl keeps pointers to while a request runs.
struct RequestLists {
    SlistPtr resolve{nullptr, &curl_slist_free_all};
    SlistPtr headers{nullptr, &curl_slist_free_all};
    std::string range;
};

void set_up(CURL* h, const HttpOptions& o, const HttpRequest& request, const BodyHandling& body, Transfer& transfer,
            RequestLists& lists, char* error_buffer) {
    const bool https = request.url.starts_with("https://");
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect may not leave HTTP(S), nor fall back from HTTPS to HTTP.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    // Bulk bodies arrive in fewer, larger pieces; under a download budget,
    // in pieces small against it, so the flow stays even.
    if (body.sink) {
        const std::size_t chunk = transfer.limit ? transfer.limit->chunk_bytes() : 256 * 1024;
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(chunk));
    }
    if (transfer.proxy) {
        const config::ProxySetting& proxy = *transfer.proxy;
        curl_easy_setopt(h, CURLOPT_PROXY, proxy.address().c_str());
        if (!proxy.user.empty()) {
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
        }
        // A request through an HTTP proxy is a tunnel: the proxy sees where
        // it goes, never what (and TLS stays end to end). Only an http://
        // request the proxy would not tunnel is handed to it as it is, and
        // then asks that no cached copy stand in for the service's answer.
        if (proxy.kind == config::ProxySetting::Kind::Http) {
            if (!transfer.forwarded) curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
            // The proxy's own answer to CONNECT (also for an https:// redirect
            // of a forwarded request) is not the response.
            curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        }
        if (transfer.forwarded) lists.headers.reset(curl_slist_append(lists.headers.release(), "Cache-Control: no-cache"));
        // The system's exceptions were applied when the route was chosen.
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    } else {
        // Direct: not even a proxy from the environment.
        curl_easy_setopt(h, CURLOPT_PROXY, "");
    }
    // libcurl takes file names as UTF-8 text on every system (it copies the string).
    if (o.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, fs::display(*o.ca_file).c_str());
    if (o.name_lookup_url) curl_easy_setopt(h, CURLOPT_DOH_URL, o.name_lookup_url->c_str());
    if (o.connect_timeout.count() > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
    if (o.total_timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(o.total_timeout.count()));
    if (o.user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, o.user_agent->c_str());

    if (!transfer.proxy) {
        for (const auto& entry : o.pinned_addresses) lists.resolve.reset(curl_slist_append(lists.resolve.release(), entry.c_str()));
    }
    if (lists.resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, lists.resolve.get());
    for (const auto& [name, value] : request.headers) {
        lists.headers.reset(curl_slist_append(lists.headers.release(), fmt::format("{}: {}", name, value).c_str()));
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, lists.headers.get());

    if (request.range) {
        lists.range = request.range->second ? fmt::format("{}-{}", request.range->first, *request.range->second)
                                            : fmt::format("{}-", request.range->first);
        curl_easy_setopt(h, CURLOPT_RANGE, lists.range.c_str());
    }
    if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty()) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
    }
}

using Cause = HttpError::Cause;

// Why a request brought no answer: its kind, where the fault lies, and the
// library's own sentence (for the log).
struct Ending {
    HttpError::Kind kind;
    Cause cause;
    std::string why;
};

// Where the fault lies for a libcurl result, as far as the result tells.
Cause cause_of(CURLcode result) {
    switch (result) {
        case CURLE_COULDNT_RESOLVE_HOST: return Cause::NameNotFound;
        case CURLE_COULDNT_CONNECT: return Cause::Refused;
        case CURLE_OPERATION_TIMEDOUT: return Cause::TimedOut;
        case CURLE_PEER_FAILED_VERIFICATION: return Cause::TlsCertificate;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return Cause::CutShort;
        default: return Cause::Other;
    }
}

// How a driven transfer ended: libcurl's result, or a limit of ours.
struct Driven {
    CURLcode result = CURLE_OK;
    std::optional<std::pair<HttpError::Kind, std::string_view>> ended_by_us;
};

// Runs the transfer to its end, looking at the stop request, the head wait
// and the stall window every slice (no stop callback: its end can hang under
// libstdc++ 12 without a futex).
Driven drive(CURLM* multi, CURL* h, const HttpRequest& request, Transfer& transfer,
             const runtime::StopCondition& stop) {
    const auto started = Clock::now();
    for (;;) {
        if (stop.stop_requested()) return {CURLE_OK, {{HttpError::Kind::Cancelled, "operation was cancelled"}}};
        // Held by the download budget: resumed once the shared bucket is out
        // of debt (libcurl then hands over the chunk it kept).
        if (transfer.paused) {
            const auto wait = transfer.limit->wait();
            if (wait.count() > 0) {
                transfer.held_back = true;
                const auto slice = std::min<std::chrono::nanoseconds>(wait, kPollSlice);
                curl_multi_poll(multi, nullptr, 0,
                                static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()), nullptr);
                continue;
            }
            transfer.paused = false;
            if (curl_easy_pause(h, CURLPAUSE_CONT) != CURLE_OK) {
                return {CURLE_OK, {{transfer.failure ? transfer.failure->kind : HttpError::Kind::Stream,
                                    "the transfer could not be resumed"}}};
            }
        }
        const auto now = Clock::now();
        if (request.head_timeout.count() > 0 && !transfer.head_done && now - started >= request.head_timeout) {
            return {CURLE_OK, {{HttpError::Kind::HeadTimeout, "no response within the time limit"}}};
        }
        if (transfer.stalled(now)) return {CURLE_OK, {{HttpError::Kind::Stall, "the response stopped arriving"}}};
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            return {CURLE_OK, {{HttpError::Kind::Stream, "transfer engine failure"}}};
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) return {msg->data.result, {}};
        }
        if (!running) return {CURLE_OK, {}};
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(kPollSlice.count()), nullptr);
    }
}

HttpError::Kind classify(CURLcode result, bool redirected) {
    switch (result) {
        case CURLE_OPERATION_TIMEDOUT: return HttpError::Kind::Timeout;
        case CURLE_UNSUPPORTED_PROTOCOL: return redirected ? HttpError::Kind::Redirect : HttpError::Kind::Setup;
        case CURLE_URL_MALFORMAT: return HttpError::Kind::Setup;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION: return HttpError::Kind::Connect;
        default: return HttpError::Kind::Stream;
    }
}

// What went wrong with a proxy, in words that name it.
Ending proxy_words(const config::ProxySetting& proxy, HttpError::Kind kind, Cause cause, std::string_view what) {
    return {kind, cause, fmt::format("proxy {} {}", proxy.shown(), what)};
}

Ending proxy_login_refused(const config::ProxySetting& proxy) {
    return proxy_words(proxy, HttpError::Kind::ProxyAuth, Cause::ProxyLogin,
                       proxy.user.empty() ? "asks for a user name and password (407 Proxy Authentication Required)"
                                          : "refused the user name and password (407 Proxy Authentication Required)");
}

// Whether an HTTP proxy's answer to CONNECT says it tunnels nothing to
// that port (squid allows only 443 unless told otherwise; tinyproxy only
// its ConnectPort list when it has one).
bool refuses_tunnel(long connect_code) { return connect_code == 403 || connect_code == 405 || connect_code == 501; }

// A request through a proxy that failed before the proxy had connected it
// to the host: the proxy's fault, named as such (refused, reset, silent,
// wants a password, or could not reach the host). A forwarded request has
// the proxy as its only peer, so whatever fails before an answer is the
// proxy's to name.
std::optional<Ending> proxy_failure(const Driven& driven, const Transfer& transfer, CURL* h) {
    if (!transfer.proxy || transfer.head_done) return std::nullopt;
    if (driven.ended_by_us && driven.ended_by_us->first != HttpError::Kind::HeadTimeout) return std::nullopt;
    const config::ProxySetting& proxy = *transfer.proxy;
    long connect_code = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    long socks_error = CURLPX_OK;
    curl_easy_getinfo(h, CURLINFO_PROXY_ERROR, &socks_error);
    // The proxy itself failed, or it could not reach the host.
    const auto refused = [&](std::string_view what) {
        return proxy_words(proxy, HttpError::Kind::Proxy, Cause::ProxyRefused, what);
    };
    const auto unreached = [&](std::string_view what) {
        return proxy_words(proxy, HttpError::Kind::Proxy, Cause::ProxyCannotReach, what);
    };

    // tinyproxy answers a wrong password with 401 rather than 407.
    if (connect_code == 407 || connect_code == 401 || socks_error == CURLPX_NO_AUTH || socks_error == CURLPX_USER_REJECTED ||
        socks_error == CURLPX_SEND_AUTH || socks_error == CURLPX_RECV_AUTH) {
        return proxy_login_refused(proxy);
    }
    if (connect_code >= 300) {
        // A server error (but 501, "no tunnels here") is the proxy's word for
        // a host it could not reach: tinyproxy answers 500, squid 503.
        const std::string what = fmt::format("could not open a tunnel to the host ({})", status_text(connect_code));
        return connect_code >= 500 && connect_code != 501 ? unreached(what) : refused(what);
    }
    switch (socks_error) {
        case CURLPX_REPLY_CONNECTION_REFUSED:
        case CURLPX_REPLY_HOST_UNREACHABLE:
        case CURLPX_REPLY_NETWORK_UNREACHABLE:
        case CURLPX_REPLY_TTL_EXPIRED:
        case CURLPX_REPLY_GENERAL_SERVER_FAILURE:
        case CURLPX_RESOLVE_HOST: return unreached("could not reach the host");
        case CURLPX_REPLY_NOT_ALLOWED: return refused("does not allow this connection");
        default: break;
    }
    // Past the tunnel (an HTTP proxy answered 200, or the request went out):
    // whatever failed lies beyond the proxy.
    curl_off_t sent_at = 0;
    curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &sent_at);
    if (!transfer.forwarded && ((proxy.kind == config::ProxySetting::Kind::Http && connect_code != 0) || sent_at > 0)) {
        return std::nullopt;
    }
    if (driven.ended_by_us) return refused("did not answer");
    switch (driven.result) {
        case CURLE_COULDNT_RESOLVE_PROXY: return refused("could not be found");
        case CURLE_COULDNT_CONNECT: return refused("refused the connection");
        case CURLE_OPERATION_TIMEDOUT: return refused("did not answer");
        case CURLE_PROXY:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY: return refused("closed the connection");
        default: return std::nullopt;
    }
}

// Why a driven transfer brought no answer, or nothing when it did (an error
// reply cut short on purpose is still an answer with its status).
std::optional<Ending> failure_of(const Driven& driven, const Transfer& transfer, CURL* h, const HttpRequest& request,
                                 const char* error_buffer) {
    if (driven.ended_by_us || driven.result != CURLE_OK) {
        if (auto proxied = proxy_failure(driven, transfer, h)) return proxied;
    }
    if (driven.ended_by_us) {
        const HttpError::Kind kind = driven.ended_by_us->first;
        const bool late = kind == HttpError::Kind::HeadTimeout || kind == HttpError::Kind::Stall;
        return Ending{kind, late ? Cause::TimedOut : Cause::Other, std::string(driven.ended_by_us->second)};
    }
    if (driven.result == CURLE_OK || transfer.error_body_cut) return std::nullopt;
    if (transfer.failure) return Ending{transfer.failure->kind, transfer.failure->cause, transfer.failure->message};
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    const bool redirected = effective && request.url != effective;
    const std::string why = error_buffer[0] ? error_buffer : curl_easy_strerror(driven.result);
    const HttpError::Kind kind = classify(driven.result, redirected);
    const Cause cause = cause_of(driven.result);
    switch (kind) {
        case HttpError::Kind::Timeout: return Ending{kind, cause, "operation timed out (" + why + ")"};
        case HttpError::Kind::Redirect: return Ending{kind, cause, "redirect refused (" + why + ")"};
        default: return Ending{kind, cause, why};
    }
}

}  // namespace

std::string status_text(long code) { return fmt::format("{} {}", code, reason_phrase(code)); }

std::optional<std::string> HttpResponse::header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers) {
        if (name == lower_name) return value;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> HttpResponse::content_length() const {
    const auto value = header("content-length");
    if (!value || value->empty()) return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
    if (ec != std::errc{} || end != value->data() + value->size()) return std::nullopt;
    return n;
}

struct HttpClient::Shared {
    HttpOptions options;
    // The proxy refused to tunnel an http:// request: such requests are
    // handed to it as they are from then on.
    std::atomic<bool> forward_plain_http{false};
    std::mutex mutex;
    std::vector<std::unique_ptr<Session>> idle;

    std::unique_ptr<Session> take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                auto session = std::move(idle.back());
                idle.pop_back();
                return session;
            }
        }
        auto session = std::make_unique<Session>();
        return session->valid() ? std::move(session) : nullptr;
    }

    void give_back(std::unique_ptr<Session> session) {
        std::lock_guard lock(mutex);
        // A handful per client covers the four package workers; more would
        // only keep sockets open.
        if (idle.size() < 8) idle.push_back(std::move(session));
    }
};

std::expected<HttpClient, std::string> HttpClient::create(HttpOptions options) {
    global_init_once();
    if (options.ca_file && !std::filesystem::exists(*options.ca_file)) {
        return std::unexpected("CA file not found: " + options.ca_file->string());
    }
    auto shared = std::make_shared<Shared>();
    shared->options = std::move(options);
    return HttpClient(std::move(shared));
}

const HttpOptions& HttpClient::options() const { return shared_->options; }

std::expected<HttpResponse, HttpError> HttpClient::get(std::string url, const runtime::StopCondition& stop) const {
    HttpRequest request;
    request.url = std::move(url);
    return send(request, stop);
}

std::expected<HttpResponse, HttpError> HttpClient::head(std::string url, const runtime::StopCondition& stop) const {
    HttpRequest request;
    request.method = "HEAD";
    request.url = std::move(url);
    return send(request, stop);
}

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request, const runtime::StopCondition& stop) const {
    return send(request, BodyHandling{}, stop);
}

std::expected<HttpResponse, HttpError> HttpClient::send_once(const HttpRequest& request, const BodyHandling& body,
                                                             const runtime::StopCondition& stop,
                                                             const std::optional<config::ProxySetting>& proxy, bool forwarded,
                                                             bool& tunnel_refused) const {
    Transfer transfer;
    // Addresses may carry a password; messages never do.
    const auto error = [&](HttpError::Kind kind, std::string_view why, Cause cause = Cause::Other) {
        return std::unexpected(HttpError{kind,
                                         fmt::format("error sending request for url ({}): {}",
                                                     strings::without_userinfo(request.url), why),
                                         transfer.head_done ? transfer.response.status : 0,
                                         transfer.proxy ? transfer.proxy->shown() : std::string(), cause});
    };
    if (stop.stop_requested()) return error(HttpError::Kind::Cancelled, "operation was cancelled");

    std::unique_ptr<Session> session = shared_->take();
    if (!session) return error(HttpError::Kind::Setup, "could not create a transfer");
    CURL* h = session->easy;
    CURLM* multi = session->multi;
    curl_easy_reset(h);
    transfer.request = &request;
    transfer.body = &body;
    transfer.limit = shared_->options.connection.rate_limit.get();
    transfer.proxy = proxy;
    transfer.forwarded = forwarded;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    RequestLists lists;
    set_up(h, shared_->options, request, body, transfer, lists, error_buffer);

    curl_multi_add_handle(multi, h);
    const Driven driven = drive(multi, h, request, transfer, stop);
    // Ends the transfer, keeping the session for reuse only when libcurl
    // finished cleanly with it.
    const auto finish = [&](bool reusable) {
        curl_multi_remove_handle(multi, h);
        if (reusable) shared_->give_back(std::move(session));
    };
    if (const auto failed = failure_of(driven, transfer, h, request, error_buffer)) {
        long connect_code = 0;
        curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_code);
        tunnel_refused = !forwarded && failed->kind == HttpError::Kind::Proxy && refuses_tunnel(connect_code);
        finish(false);
        return error(failed->kind, failed->why, failed->cause);
    }
    // A body-less success (HEAD, 204, an empty file) still opens the sink.
    if (!transfer.head_done && transfer.response.success()) {
        if (auto begun = transfer.on_head_complete(); !begun) {
            finish(false);
            return error(begun.error().kind, begun.error().message, begun.error().cause);
        }
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = status;
    // A forwarded request's 407 is the proxy's, not the service's.
    if (forwarded && status == 407) {
        finish(false);
        const Ending refused = proxy_login_refused(*proxy);
        return error(refused.kind, refused.why, refused.cause);
    }
    // An error reply whose body was cut short leaves its connection unusable.
    finish(!transfer.error_body_cut);

    if (transfer.body_accepted && body.sink) {
        if (auto done = body.sink->finish(); !done) {
            return error(done.error().kind, done.error().message, done.error().cause);
        }
        for (BodyCheck* check : body.checks) {
            if (auto verified = check->verify(); !verified) {
                return error(verified.error().kind, verified.error().message, verified.error().cause);
            }
        }
    }
    return std::move(transfer.response);
}

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request, const BodyHandling& body,
                                                        const runtime::StopCondition& stop) const {
    const auto proxy = proxy_route(shared_->options.connection.proxy, request.url);
    // An http:// request goes through an HTTP proxy as a tunnel first; one
    // the proxy will not tunnel is handed to it as it is, this time and
    // from then on.
    const bool forwardable = proxy && proxy->kind == config::ProxySetting::Kind::Http && request.url.starts_with("http://");
    bool forwarded = forwardable && shared_->forward_plain_http.load();
    for (;;) {
        bool tunnel_refused = false;
        auto sent = send_once(request, body, stop, proxy, forwarded, tunnel_refused);
        if (sent || forwarded || !forwardable || !tunnel_refused) return sent;
        log::info(log::target::kRoot, "Proxy {} does not tunnel to this http:// service; its requests are handed to it as they are",
                  proxy->shown());
        shared_->forward_plain_http = true;
        forwarded = true;
    }
}

}  // namespace qor::network
