#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include <openssl/types.h>

namespace qor::devserver {

// The server side of TLS: one certificate chain and key for every listener.
class TlsContext {
public:
    static std::expected<TlsContext, std::string> load(const std::filesystem::path& cert_chain,
                                                       const std::filesystem::path& key);

    SSL_CTX* get() const { return ctx_.get(); }

private:
    struct Free {
        void operator()(SSL_CTX* ctx) const;
    };
    explicit TlsContext(SSL_CTX* ctx) : ctx_(ctx) {}
    std::unique_ptr<SSL_CTX, Free> ctx_;
};

}  // namespace qor::devserver
