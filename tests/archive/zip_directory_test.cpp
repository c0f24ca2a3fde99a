// Reading an archive's directory from its tail, and refusing one that lies.
#include "archive/zip_directory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "support/test_support.hpp"
#include "support/zip_fixture.hpp"

using namespace qor::archive;
using qor::testing::TempDir;

namespace {

// The fixture writes a real archive to a temporary folder and the bytes are read back whole; the
// string outlives the folder, which is removed on return.
std::string archive_bytes(const std::vector<qor::testing::ZipMember>& members) {
    TempDir dir;
    const auto path = dir / "a.zip";
    qor::testing::write_zip(path, members);
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Writes value little-endian over four existing bytes; for example, 0x7FFFFFF0 becomes F0 FF FF 7F
// at at..at+3.
void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The directory of a whole archive held in memory, through the same two steps a
// remote read takes.
std::expected<ZipDirectory, std::string> read(const std::string& bytes) {
    // Only the last 4096 bytes are offered as the tail: a 30000-byte archive gives tail_offset
    // 25904, and a 3000-byte one gives 0, the whole archive.
    const std::uint64_t tail_offset = bytes.size() > 4096 ? bytes.size() - 4096 : 0;
    // The tail's absolute offset and the archive's full size let the directory's position be
    // checked against the real bounds.
    auto location = locate_directory(std::string_view(bytes).substr(tail_offset), tail_offset, bytes.size());
    if (!location) return std::unexpected(location.error());
    // Only the byte range the location names is handed on, as a ranged remote read would return
    // it.
    return parse_directory(std::string_view(bytes).substr(location->offset, location->size), *location, bytes.size());
}

// The members cover random data, compressible text, a folder ending in a slash, a stored member
// and two entries carrying Unix mode bits, which the executable and link checks below rely on.
const std::vector<qor::testing::ZipMember> kMembers = {
    {"QOR.exe", qor::testing::random_bytes(9000, 1)},
    {"data/text.txt", std::string(20000, 't')},
    {"bin/", ""},
    {"stored.bin", "stored bytes", true},
    {"run.sh", "#!/bin/sh\n", false, 0100755},
    {"link", "QOR.exe", false, 0120777},
};

}  // namespace

// Each entry is compared with where the fixture's own scan finds the member's headers and data.
TEST(ZipDirectory, ReadsEveryEntryAndWhereItsBytesLie) {
    const std::string bytes = archive_bytes(kMembers);
    const auto directory = read(bytes);
    ASSERT_TRUE(directory.has_value()) << directory.error();
    ASSERT_EQ(directory->entries.size(), 6u);
    for (const auto& member : kMembers) {
        const auto at = qor::testing::locate_zip_entry(bytes, member.name);
        const auto& entry = *std::find_if(directory->entries.begin(), directory->entries.end(),
                                          [&](const ZipEntry& e) { return e.name == member.name; });
        EXPECT_EQ(entry.size, member.content.size()) << member.name;
        EXPECT_EQ(entry.local_header_offset, at.local_header) << member.name;
        EXPECT_EQ(entry.compressed_size, at.compressed_size) << member.name;
        // The returned offset counts from the local header, which is why the entry's header offset
        // is added before comparing.
        const auto data = local_data_offset(std::string_view(bytes).substr(at.local_header), entry);
        ASSERT_TRUE(data.has_value()) << data.error();
        EXPECT_EQ(entry.local_header_offset + *data, at.data) << member.name;
        // span_end bounds the data: it must end at or before the end of the entry's span.
        EXPECT_LE(entry.local_header_offset + *data + entry.compressed_size, entry.span_end);
    }
    // The indices follow kMembers' order: 2 is the folder, 4 the script with mode bits and 5 the
    // link.
    EXPECT_TRUE(directory->entries[2].is_folder());
    EXPECT_FALSE(directory->entries[0].is_executable());
    EXPECT_TRUE(directory->entries[4].is_executable());
    EXPECT_TRUE(directory->entries[5].is_symbolic_link());
    EXPECT_FALSE(directory->entries[4].is_symbolic_link());
}

TEST(ZipDirectory, RefusesADirectoryThatLies) {
    const std::string good = archive_bytes(kMembers);
    const auto text = qor::testing::locate_zip_entry(good, "data/text.txt");
    // The last end-record signature is used, because the field offsets below are counted from it.
    const std::size_t end_record = good.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end_record, std::string::npos);
    struct Case {
        const char* lie;
        std::function<void(std::string&)> make;
        const char* refusal;
    };
    // Each case patches one field named by its label and expects the refusal text to appear in the
    // error.
    const std::vector<Case> cases = {
        {"an entry's offset past the directory",
         [&](std::string& b) { put32(b, text.central_header + 42, 0x7FFFFFF0); }, "outside the archive"},
        {"an entry's size reaching over the next one",
         [&](std::string& b) { put32(b, text.central_header + 20, text.compressed_size + 20000); }, "over another entry"},
        {"a directory past the end record", [&](std::string& b) { put32(b, end_record + 16, 0x00FFFFFF); },
         "outside the archive"},
        {"a directory larger than the cap", [&](std::string& b) { put32(b, end_record + 12, 0x7FFFFFFF); },
         "outside the archive"},
        {"more entries than the directory holds",
         [&](std::string& b) { b[end_record + 10] = 60; }, "smaller than its entries"},
        {"no end record at all", [&](std::string& b) { b[end_record] = 'Q'; }, "no ZIP end record"},
        {"a record that is not one", [&](std::string& b) { b[text.central_header] = 'Q'; }, "is damaged"},
    };
    for (const auto& c : cases) {
        // Each case patches a fresh copy, so only one lie is present at a time.
        std::string bytes = good;
        c.make(bytes);
        const auto directory = read(bytes);
        ASSERT_FALSE(directory.has_value()) << c.lie;
        EXPECT_NE(directory.error().find(c.refusal), std::string::npos) << c.lie << ": " << directory.error();
    }
}

TEST(ZipDirectory, RefusesALocalHeaderThatDisagrees) {
    const std::string bytes = archive_bytes(kMembers);
    const auto directory = read(bytes);
    ASSERT_TRUE(directory.has_value());
    const ZipEntry& exe = directory->entries[0];
    // 64 bytes cover the fixed local header and the name "QOR.exe", which is enough for every
    // check below.
    const std::string header(std::string_view(bytes).substr(exe.local_header_offset, 64));
    struct Case {
        const char* lie;
        std::function<void(std::string&, ZipEntry&)> make;
    };
    const std::vector<Case> cases = {
        {"another name", [](std::string& h, ZipEntry&) { h[30] = 'X'; }},
        {"another CRC-32", [](std::string& h, ZipEntry&) { h[14] = static_cast<char>(h[14] ^ 1); }},
        {"another method", [](std::string& h, ZipEntry&) { h[8] = 0; }},
        {"no signature", [](std::string& h, ZipEntry&) { h[0] = 'Q'; }},
        {"data past the entry's span", [](std::string&, ZipEntry& e) { e.span_end = e.local_header_offset + 40; }},
        {"cut short", [](std::string& h, ZipEntry&) { h.resize(20); }},
    };
    for (const auto& c : cases) {
        std::string h = header;
        // The entry is copied per case, so a changed span_end does not carry into later cases.
        ZipEntry entry = exe;
        c.make(h, entry);
        EXPECT_FALSE(local_data_offset(h, entry).has_value()) << c.lie;
    }
}
