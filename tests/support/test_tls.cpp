/*
 * Creates a throw-away certificate authority and a server certificate for tests, and writes them
 * as PEM files. make_test_tls drives the whole process: new_key makes each P-256 key, new_cert
 * fills in the fields both certificates share, add_extension attaches the v3 extensions, and
 * write_pem saves each object. Every OpenSSL result passes through check, which turns a failure
 * into std::runtime_error. Keys and certificates live in unique_ptrs that are freed when
 * make_test_tls returns, so only the three files outlast the call.
 */
#include "support/test_tls.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace qor::testing {
namespace {

// Turns a C free function into a unique_ptr deleter, so each OpenSSL handle is released on every
// exit path, including the throws from check.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;

// A failure reads like "test TLS material: key generation failed".
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test TLS material: ") + what + " failed");
}

Key new_key() {
    // P-256 keeps generation fast; every TLS stack in use accepts it.
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    // No configuration database is set, so each extension value must be complete in itself.
    X509V3_set_ctx_nodb(&ctx);
    // The subject is needed for "hash" key identifiers, and the issuer is needed for
    // "keyid:always", which copies the issuer's subject key identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "certificate extension");
    const bool added = X509_add_ext(cert, ext, -1) == 1;
    // The certificate keeps its own copy of the extension, so this one is freed before the check
    // and does not leak when the check throws.
    X509_EXTENSION_free(ext);
    check(added, "adding certificate extension");
}

Cert new_cert(EVP_PKEY* key, const char* common_name) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate allocation");
    X509_set_version(cert.get(), 2);  // v3, needed for extensions

    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial number");
    // Clearing the top bit keeps the 16-byte big-endian value below 2^127.
    serial[0] &= 0x7F;  // keep it positive
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr, "serial number");
    BN_free(bn);

    // Starting an hour back and ending a day ahead means the certificate is already valid when a
    // test checks it right after creation.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    check(X509_set_pubkey(cert.get(), key) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    return cert;
}

// `write` returns the PEM writer's result, which is 1 on success. The BIO is flushed and closed
// when it leaves scope, and the folder must already exist.
void write_pem(const std::filesystem::path& path, auto write) {
    std::unique_ptr<BIO, Deleter<BIO_free_all>> bio(BIO_new_file(path.string().c_str(), "w"));
    check(bio != nullptr, "opening PEM file");
    check(write(bio.get()) == 1, "writing PEM file");
}

}  // namespace

TestTls make_test_tls(const std::filesystem::path& dir) {
    const Key ca_key = new_key();
    const Cert ca = new_cert(ca_key.get(), "qor test CA");
    // Issuer equals subject, so the CA is self-signed.
    check(X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) == 1, "CA issuer");
    add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // The server's authority key identifier reads this value, so the CA must have it before the
    // server certificate is built.
    add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    // Signing comes last because any later change to the certificate would invalidate the
    // signature.
    check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "signing CA");

    const Key server_key = new_key();
    const Cert server = new_cert(server_key.get(), "localhost");
    check(X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) == 1, "server issuer");
    add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    add_extension(server.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
    // Relies on the subject key identifier the CA was given above.
    add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    // Signed with the CA's key rather than the server's, so a client that trusts ca.pem accepts
    // this certificate.
    check(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0, "signing server certificate");

    TestTls tls{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
    write_pem(tls.ca_cert, [&](BIO* bio) { return PEM_write_bio_X509(bio, ca.get()); });
    write_pem(tls.server_cert, [&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()); });
    // No cipher and no password, so the key is written unencrypted and a test server can load it
    // directly.
    write_pem(tls.server_key, [&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return tls;
}

}  // namespace qor::testing
