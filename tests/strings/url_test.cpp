#include "strings/url.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

using qor::strings::join_url;
using qor::strings::Url;

TEST(Url, HostAndPortOfAddresses) {
    struct Where {
        std::string host;
        std::uint16_t port;
        bool operator==(const Where&) const = default;
    };
    struct Case {
        std::string address;
        std::optional<Where> expected;
    };
    const Case cases[] = {
        {"https://cdn.example.test/client/pkg.zip", Where{"cdn.example.test", 443}},
        {"http://cdn.example.test", Where{"cdn.example.test", 80}},
        {" \t https://Cdn.Example.test:8443/x \n", Where{"Cdn.Example.test", 8443}},  // trimmed, case kept
        {"https://user:secret@cdn.example.test:8443/x", Where{"cdn.example.test", 8443}},
        {"https://a@b@cdn.example.test:81", Where{"cdn.example.test", 81}},  // after the last "@"
        {"https://cdn.example.test:http/x", Where{"cdn.example.test:http", 443}},
        {"https://cdn.example.test:65536", Where{"cdn.example.test:65536", 443}},
        {"https://cdn.example.test:65535", Where{"cdn.example.test", 65535}},
        {"https://cdn.example.test:0", Where{"cdn.example.test", 0}},
        {"https://cdn.example.test:", Where{"cdn.example.test:", 443}},
        {"https://cdn.example.test:+80", Where{"cdn.example.test:+80", 443}},
        {"https://cdn.example.test?next=x:80", Where{"cdn.example.test", 443}},  // query cut first
        {"https://cdn.example.test#a:1", Where{"cdn.example.test", 443}},
        {"https://[2001:db8::1]:8443/x", Where{"2001:db8::1", 8443}},
        {"https://[2001:db8::1]/x", Where{"2001:db8::1", 443}},
        {"https://[2001:db8::1]:https", std::nullopt},
        {"https://[2001:db8::1]x/", std::nullopt},
        {"https://[]/x", std::nullopt},
        {"https://[2001:db8::1", std::nullopt},
        {"ftp://cdn.example.test/x", std::nullopt},
        {"HTTPS://cdn.example.test", std::nullopt},  // the scheme is case-sensitive
        {"cdn.example.test:443", std::nullopt},
        {"https://", std::nullopt},
        {"https:///path", std::nullopt},
        {"https://user@/path", std::nullopt},
        {"https://:8080/path", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto url = Url::parse(c.address);
        EXPECT_EQ(url ? std::optional(Where{url->host(), url->port()}) : std::nullopt, c.expected) << c.address;
    }
}

TEST(Url, OriginAndTextAsWritten) {
    struct Case {
        std::string address, text, origin;
    };
    const Case cases[] = {
        {"  https://alice:pw@Cdn.Example:443/m.json?x=1 ", "https://alice:pw@Cdn.Example:443/m.json?x=1",
         "https://Cdn.Example"},
        {"http://cdn.example:80/m.json", "http://cdn.example:80/m.json", "http://cdn.example"},
        {"http://cdn.example:8080", "http://cdn.example:8080", "http://cdn.example:8080"},
        {"https://[::1]:9443/a", "https://[::1]:9443/a", "https://[::1]:9443"},
    };
    for (const auto& c : cases) {
        const auto url = Url::parse(c.address);
        ASSERT_TRUE(url) << c.address;
        EXPECT_EQ(url->text(), c.text);
        EXPECT_EQ(url->origin(), c.origin);
    }
    EXPECT_TRUE(Url::parse("https://CDN.example/a")->same_host(*Url::parse("http://cdn.EXAMPLE:81/b")));
    EXPECT_FALSE(Url::parse("https://cdn.example/a")->same_host(*Url::parse("https://cdn.example.test/a")));

    EXPECT_EQ(join_url(" https://h/root// ", "//a/b.zip"), "https://h/root/a/b.zip");
    EXPECT_EQ(join_url("https://h", "a.zip"), "https://h/a.zip");
}
