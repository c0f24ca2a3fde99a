/*
 * Builds the server's TLS context: both paths must be regular files, the SSL_CTX accepts TLS 1.2
 * and newer, and the PEM chain and key are loaded and checked against each other. Any OpenSSL
 * failure becomes a readable message. The write modes set here are the ones
 * SocketStream::write_all relies on when it retries after a would-block.
 */
#include "tls_context.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace qor::devserver {
namespace {

// Takes only the oldest queued error and clears the rest, so none leaks into the next SSL call on
// this thread.
std::string openssl_error() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown TLS error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace

void TlsContext::Free::operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }

std::expected<TlsContext, std::string> TlsContext::load(const std::filesystem::path& cert_chain,
                                                        const std::filesystem::path& key) {
    for (const auto& file : {cert_chain, key}) {
        if (!std::filesystem::is_regular_file(file)) return std::unexpected("cannot read " + file.string());
    }
    // Wrapped at once so every early return below frees the context through Free.
    TlsContext context(SSL_CTX_new(TLS_server_method()));
    SSL_CTX* ctx = context.get();
    if (!ctx) return std::unexpected("TLS setup failed: " + openssl_error());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Writes may stop part-way (a client that stops reading) and resume from
    // another buffer address once the socket drains.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(ctx, cert_chain.string().c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.string().c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        return std::unexpected("TLS certificate or key unusable: " + cert_chain.string() + ", " + key.string() + " (" +
                               openssl_error() + ")");
    }
    return context;
}

}  // namespace qor::devserver
