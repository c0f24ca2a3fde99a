/*
 * Checks the rule that decides whether a download URL goes through edge acceleration. A host that
 * is a true subdomain of either build-time content domain qualifies: the comparison ignores case
 * and port, but the bare domain, a name merely ending in it, or a suffix after it does not. For
 * any other host, a nonzero count in any of the three numbers is enough. Each case parses its
 * address and compares the decision.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "build_settings.hpp"
#include "cf_cdn/edge_acceleration.hpp"

using qor::cf_cdn::wants_edge_acceleration;

TEST(WantsEdgeAcceleration, ListsOrTheContentDomains) {
    const std::string domain(qor::build_settings::kEdgeRegisteredDomain);
    std::string upper_domain = domain;
    // An upper-cased copy checks that hosts are lower-cased before comparing.
    for (char& c : upper_domain) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string r2(qor::build_settings::kR2PublicDomain);
    struct Case {
        std::string address;
        // The three counts passed to the rule; a nonzero count in any one of them returns true for
        // any host.
        std::size_t configured, hosts, ips;
        bool expected;
    };
    const Case cases[] = {
        {"https://cdn." + domain + "/client/manifest.json", 0, 0, 0, true},
        {"https://CDN." + upper_domain + ":8443/x", 0, 0, 0, true},  // compared lower-cased
        {"https://a.b." + domain, 0, 0, 0, true},
        {"https://pub-1234." + r2 + "/pkg.zip", 0, 0, 0, true},
        {"https://" + domain + "/x", 0, 0, 0, false},  // the domain itself
        {"https://" + r2, 0, 0, 0, false},
        {"https://not" + domain, 0, 0, 0, false},  // no dot before the domain
        {"https://cdn." + domain + ".elsewhere.test", 0, 0, 0, false},
        {"https://files.example.test/x", 0, 0, 0, false},
        {"https://files.example.test/x", 1, 0, 0, true},
        {"https://files.example.test/x", 0, 1, 0, true},
        {"https://files.example.test/x", 0, 0, 1, true},
    };
    for (const auto& c : cases) {
        // Every address here must parse, so a false result comes from the rule and not from
        // parsing.
        const auto url = qor::strings::Url::parse(c.address);
        ASSERT_TRUE(url) << c.address;
        EXPECT_EQ(wants_edge_acceleration(*url, c.configured, c.hosts, c.ips), c.expected)
            << c.address << " " << c.configured << "/" << c.hosts << "/" << c.ips;
    }
}
