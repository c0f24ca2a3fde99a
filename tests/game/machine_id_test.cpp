/*
 * Tests that machine_id_from picks the first non-loopback adapter and writes up to eight bytes of
 * its hardware address as upper-case hex pairs joined by "-", with an error when no such adapter
 * exists. The real adapter list and machine_id are checked against the same rules.
 */
#include <gtest/gtest.h>

#include <regex>

#include "game/machine_id.hpp"

using qor::game::machine_id_from;
using qor::platform::NetworkAdapter;

// lo is skipped and eth0 wins over eth1, giving "00-1A-2B-C3-D4-EF". A ten-byte address keeps only
// its first eight bytes. Only loopback, or no adapters at all, gives the error text.
TEST(MachineId, FirstNonLoopbackAdapterInUpperCaseHex) {
    const NetworkAdapter lo{"lo", true, {0, 0, 0, 0, 0, 0}};
    struct Case {
        std::string name;
        std::vector<NetworkAdapter> adapters;
        std::string expected;  // identity, or the error text
        bool ok;
    } cases[] = {
        {"six bytes after loopback",
         {lo, {"eth0", false, {0x00, 0x1a, 0x2b, 0xc3, 0xd4, 0xef}}, {"eth1", false, {1, 2, 3, 4, 5, 6}}},
         "00-1A-2B-C3-D4-EF", true},
        {"eight bytes", {{"fw", false, {0xde, 0xad, 0xbe, 0xef, 0, 1, 0x0a, 0xff}}}, "DE-AD-BE-EF-00-01-0A-FF", true},
        {"at most eight bytes", {{"ib", false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}}, "01-02-03-04-05-06-07-08", true},
        {"only loopback", {lo}, "No suitable network adapter found", false},
        {"empty list", {}, "No suitable network adapter found", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = machine_id_from(c.adapters);
        ASSERT_EQ(id.has_value(), c.ok);
        EXPECT_EQ(c.ok ? *id : id.error(), c.expected);
    }
}

// On the real host there must be a loopback adapter, and no address may exceed eight bytes. Every
// non-loopback adapter must have a nonzero byte, and machine_id is either one to eight hex pairs
// or the error.
TEST(MachineId, SystemAdapterListHasLoopbackAndUsableAddresses) {
    const auto adapters = qor::platform::network_adapters();
    ASSERT_TRUE(adapters.has_value()) << adapters.error();
    bool saw_loopback = false;
    for (const auto& a : *adapters) {
        saw_loopback |= a.loopback;
        EXPECT_LE(a.hardware_address.size(), 8u) << a.name;
        if (!a.loopback) {
            EXPECT_TRUE(std::any_of(a.hardware_address.begin(), a.hardware_address.end(), [](auto b) { return b != 0; }))
                << a.name << " has no usable hardware address";
        }
    }
    EXPECT_TRUE(saw_loopback);

    const auto id = qor::game::machine_id();
    if (id) {
        EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9A-F]{2}(-[0-9A-F]{2}){0,7}"))) << *id;
    } else {
        EXPECT_EQ(id.error(), "No suitable network adapter found");
    }
}
