#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "build_settings.hpp"
#include "cf_cdn/edge_acceleration.hpp"
#include "cf_cdn/host_port.hpp"

using qor::cf_cdn::HostPort;
using qor::cf_cdn::split_host_port;
using qor::cf_cdn::wants_edge_acceleration;

TEST(SplitHostPort, AddressesToHostAndPort) {
    struct Case {
        std::string address;
        std::optional<HostPort> expected;
    };
    const Case cases[] = {
        {"https://cdn.example.test/client/pkg.zip", HostPort{"cdn.example.test", 443}},
        {"http://cdn.example.test", HostPort{"cdn.example.test", 80}},
        {" \t https://Cdn.Example.test:8443/x \n", HostPort{"Cdn.Example.test", 8443}},  // trimmed, case kept
        {"https://user:secret@cdn.example.test:8443/x", HostPort{"cdn.example.test", 8443}},
        {"https://a@b@cdn.example.test:81", HostPort{"cdn.example.test", 81}},  // after the last "@"
        {"https://cdn.example.test:http/x", HostPort{"cdn.example.test:http", 443}},
        {"https://cdn.example.test:65536", HostPort{"cdn.example.test:65536", 443}},
        {"https://cdn.example.test:65535", HostPort{"cdn.example.test", 65535}},
        {"https://cdn.example.test:0", HostPort{"cdn.example.test", 0}},
        {"https://cdn.example.test:", HostPort{"cdn.example.test:", 443}},
        {"https://cdn.example.test:+80", HostPort{"cdn.example.test:+80", 443}},
        {"https://cdn.example.test?next=x:80", HostPort{"cdn.example.test", 443}},  // query cut first
        {"https://cdn.example.test#a:1", HostPort{"cdn.example.test", 443}},
        {"https://[2001:db8::1]:8443/x", HostPort{"2001:db8::1", 8443}},
        {"https://[2001:db8::1]/x", HostPort{"2001:db8::1", 443}},
        {"https://[2001:db8::1]:https", std::nullopt},
        {"https://[2001:db8::1", std::nullopt},
        {"ftp://cdn.example.test/x", std::nullopt},
        {"HTTPS://cdn.example.test", std::nullopt},  // the scheme is case-sensitive
        {"cdn.example.test:443", std::nullopt},
        {"https://", std::nullopt},
        {"https:///path", std::nullopt},
        {"https://user@/path", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_host_port(c.address), c.expected) << c.address;
    }
}

TEST(WantsEdgeAcceleration, ListsOrTheContentDomains) {
    const std::string domain(qor::build_settings::kEdgeRegisteredDomain);
    std::string upper_domain = domain;
    for (char& c : upper_domain) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string r2(qor::build_settings::kR2PublicDomain);
    struct Case {
        std::string address;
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
        {"ftp://cdn." + domain + "/x", 0, 0, 0, false},
        {"ftp://cdn." + domain + "/x", 0, 0, 2, true},
        {"not an address", 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wants_edge_acceleration(c.address, c.configured, c.hosts, c.ips), c.expected)
            << c.address << " " << c.configured << "/" << c.hosts << "/" << c.ips;
    }
}
