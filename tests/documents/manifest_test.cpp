// The client manifest read from its bytes: required members, types, and the
// addresses of its packages.
#include <gtest/gtest.h>

#include "documents/manifest.hpp"

using namespace qor::documents;

// The manifest may carry unknown members and optional package fields, digests in either case, and
// paths with or without a leading slash. Bad members are refused.
TEST(ClientManifest, DocumentsAddressesAndSizes) {
    const auto m = parse_client_manifest(
        R"({"version":"3.0","extra":1,"packages":[{"id":"1","path":"/a.zip","size":10,"sha256":"AB"},)"
        R"({"id":"2","path":"b.zip","size":20,"sha256":"cd","category":"c","file_count":3}]})");
    ASSERT_TRUE(m.has_value()) << m.error();
    // total_bytes sums the package sizes: 10 + 20 = 30.
    EXPECT_EQ(total_bytes(*m), 30u);
    EXPECT_FALSE(parse_client_manifest(R"({"packages":[]})").has_value()) << "version is required";
    EXPECT_FALSE(parse_client_manifest(R"({"version":"1","packages":[{"id":"1","path":"a","size":-1,"sha256":"x"}]})"));
    EXPECT_FALSE(parse_client_manifest(R"({"version":"1","packages":[{"id":"1","path":"a","size":1}]})"));
    // Text after the closing brace makes the whole manifest unreadable.
    EXPECT_FALSE(parse_client_manifest(R"({"version":"1"} trailing)"));

    struct Case {
        std::string manifest, base, path, url;
    } cases[] = {
        {"https://cdn.example/client/manifest.json", "", "/p/1.zip", "https://cdn.example/p/1.zip"},
        {"https://cdn.example:8443/m.json", "  ", "a.zip", "https://cdn.example:8443/a.zip"},
        {"https://cdn.example:443/m.json", "", "a.zip", "https://cdn.example/a.zip"},
        {"http://cdn.example:80/m.json", "", "a.zip", "http://cdn.example/a.zip"},
        {"http://cdn.example:8080/m.json", "", "a.zip", "http://cdn.example:8080/a.zip"},
        {"https://cdn.example/m.json", " https://other.example/root// ", "/a.zip", "https://other.example/root/a.zip"},
    };
    // A blank base (after trimming) resolves the path against the manifest's origin. A set base
    // replaces the origin, with its spaces trimmed and repeated slashes collapsed. Default ports
    // 443 and 80 are dropped; others are kept.
    for (const auto& c : cases) EXPECT_EQ(package_url(qor::strings::Url::parse(c.manifest).value(), c.base, c.path), c.url) << c.manifest << " " << c.base;
}
