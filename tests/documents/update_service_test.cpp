// The update service's documents as the launcher reads them.
#include <gtest/gtest.h>

#include "documents/update_service.hpp"

using namespace qor::documents;

// Each body goes to parse_latest_version_info, and a case with no expected record must fail.
// String members are kept as sent, with no trimming (" 1.0.3 "), and unknown members are ignored.
// forceUpdate takes a boolean or any integer within signed 64 bits, and any nonzero value counts
// as true (-7 gives true, 0 gives false). A fraction, a string, null or a numeric version spoils
// the document. White space after the object is allowed, but other trailing text is not.
TEST(UpdateServiceDocuments, VersionRecordMembersAndForceUpdateTypes) {
    struct Case {
        std::string body;
        std::optional<LatestVersionInfo> expected;  // none: the document is spoilt
    } cases[] = {
        {R"({"version":" 1.0.3 ","downloadUrl":"u","description":"d","forceUpdate":true,"other":[1]})",
         LatestVersionInfo{" 1.0.3 ", "u", "d", true, std::nullopt}},
        {"{}", LatestVersionInfo{}},
        {R"({"forceUpdate":1})", LatestVersionInfo{"", "", "", true, std::nullopt}},
        {R"({"forceUpdate":0})", LatestVersionInfo{}},
        {R"({"forceUpdate":-7})", LatestVersionInfo{"", "", "", true, std::nullopt}},
        {R"({"forceUpdate":9223372036854775807})", LatestVersionInfo{"", "", "", true, std::nullopt}},
        {R"({"forceUpdate":9223372036854775808})", std::nullopt},  // above the signed 64-bit range
        {R"({"forceUpdate":"true"})", std::nullopt},
        {R"({"forceUpdate":1.0})", std::nullopt},
        {R"({"forceUpdate":null})", std::nullopt},
        {R"({"version":3})", std::nullopt},
        {R"({"sha256":"ab"})", LatestVersionInfo{"", "", "", false, "ab"}},
        {R"({"version":"1"} )" "\n", LatestVersionInfo{"1", "", "", false, std::nullopt}},
        {R"({"version":"1"} x)", std::nullopt},
        {"[]", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto parsed = parse_latest_version_info(c.body);
        // Presence is asserted first, so *c.expected is dereferenced only when both sides hold a
        // record. On failure the parser's error text is printed.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << (parsed ? "" : parsed.error());
        if (parsed) {
            EXPECT_EQ(*parsed, *c.expected);
        }
    }
}

// A patch list is a JSON array of the same records, and one bad element fails the whole list. In
// fileChecks the path and md5 are kept exactly as sent, including backslashes and upper case. A
// missing fileChecks gives an empty list, while a missing or non-string md5 fails.
TEST(UpdateServiceDocuments, PatchListsAndCoreFileLists) {
    const auto list = parse_patch_list(R"([{"version":"1.0.3","downloadUrl":"a"},{"version":"1.0.4","forceUpdate":1}])");
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_TRUE((*list)[1].force_update);
    EXPECT_FALSE(parse_patch_list(R"([{"version":"1"},{"forceUpdate":"yes"}])").has_value()) << "one bad record spoils all";
    EXPECT_FALSE(parse_patch_list(R"({"version":"1"})").has_value());

    const auto checks = parse_integrity_response(R"({"fileChecks":[{"path":"a\\b.dll","md5":"AB"}],"x":1})");
    ASSERT_TRUE(checks.has_value());
    EXPECT_EQ(*checks, (std::vector<FileCheck>{{"a\\b.dll", "AB"}}));
    EXPECT_TRUE(parse_integrity_response("{}")->empty());
    EXPECT_FALSE(parse_integrity_response(R"({"fileChecks":[{"path":"a"}]})").has_value());
    EXPECT_FALSE(parse_integrity_response(R"({"fileChecks":[{"path":"a","md5":5}]})").has_value());

    EXPECT_EQ(update_service_base("  https://h/gm//  "), "https://h/gm");
    EXPECT_EQ(update_service_base("/"), "");
}
