#pragma once

#include <filesystem>

namespace qor::testing {

// PEM files of a throw-away certificate authority and a server certificate it
// signed for 127.0.0.1 and localhost (valid from an hour ago for a day).
struct TestTls {
    std::filesystem::path ca_cert;
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
};

// Generates fresh keys and certificates into `dir`; throws std::runtime_error
// when OpenSSL refuses.
TestTls make_test_tls(const std::filesystem::path& dir);

}  // namespace qor::testing
