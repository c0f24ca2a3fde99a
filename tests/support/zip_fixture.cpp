/*
 * Builds ZIP archives for tests and tampers with their bytes. write_zip and zip_entry_names go
 * through libzip. locate_zip_entry instead parses the file by hand, starting from its
 * end-of-central-directory record. That lets set_declared_size and damage_entry_data read the
 * whole file with read_text, patch single header fields or data bytes that libzip would never
 * write wrong, and write it back with write_text. random_bytes supplies repeatable content that
 * does not compress.
 */
#include "support/zip_fixture.hpp"

#include <zip.h>

#include <cstring>
#include <random>
#include <stdexcept>

#include "test_support.hpp"

namespace qor::testing {
namespace {

// Reads little-endian, so bytes 01 02 03 04 give 0x04030201. bytes.at throws std::out_of_range
// when a field runs past the end.
std::uint32_t read_u32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
    return v;
}

std::uint16_t read_u16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                                      static_cast<unsigned char>(bytes.at(at + 1)) << 8);
}

void write_u32(std::string& bytes, std::size_t at, std::uint32_t v) {
    // The inverse of read_u32: the lowest byte goes first.
    for (int i = 0; i < 4; ++i) bytes.at(at + static_cast<std::size_t>(i)) = static_cast<char>(v >> (8 * i) & 0xff);
}

// libzip takes file names as UTF-8 text on every system.
std::string utf8_name(const std::filesystem::path& path) {
    // In C++20 u8string yields char8_t text, which is copied byte for byte into a std::string.
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& entries) {
    int code = 0;
    // ZIP_TRUNCATE replaces any archive already at the path instead of adding to it.
    zip_t* archive = zip_open(utf8_name(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) throw std::runtime_error("zip_open failed: " + std::to_string(code));
    for (const auto& entry : entries) {
        // libzip reads the buffer at zip_close; the members outlive that call.
        zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
        if (index < 0) {
            // libzip takes ownership of the source only when the add succeeds, so on failure it is
            // freed here. zip_discard then drops the archive without writing it.
            zip_source_free(source);
            const std::string error = zip_strerror(archive);
            zip_discard(archive);
            throw std::runtime_error("zip_file_add " + entry.name + ": " + error);
        }
        const auto i = static_cast<zip_uint64_t>(index);
        zip_set_file_compression(archive, i, entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
        // The Unix mode goes in the upper 16 bits of the external attributes, so 0120777 is stored
        // as 0120777 << 16.
        if (entry.unix_mode) zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, *entry.unix_mode << 16);
    }
    // Nothing reaches the disk until zip_close. On failure the handle stays open, so its error
    // text is read and then it is discarded.
    if (zip_close(archive) != 0) {
        const std::string error = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error("zip_close: " + error);
    }
}

ZipEntryLocation locate_zip_entry(const std::string& bytes, std::string_view name) {
    // Takes the last occurrence of the end-record signature in the file.
    const std::size_t end_record = bytes.rfind(std::string("PK\x05\x06", 4));
    if (end_record == std::string::npos) throw std::runtime_error("no end of central directory");
    // The entry count sits at offset 10 of the end record, and the central directory's start sits
    // at offset 16.
    const std::uint16_t count = read_u16(bytes, end_record + 10);
    std::size_t at = read_u32(bytes, end_record + 16);
    for (std::uint16_t i = 0; i < count; ++i) {
        if (read_u32(bytes, at) != 0x02014b50) throw std::runtime_error("bad central header");
        const std::uint16_t name_length = read_u16(bytes, at + 28);
        // A central header is 46 fixed bytes plus its name, extra field and comment, whose lengths
        // sit at offsets 28, 30 and 32.
        const std::size_t header_size = 46u + name_length + read_u16(bytes, at + 30) + read_u16(bytes, at + 32);
        if (std::string_view(bytes).substr(at + 46, name_length) == name) {
            ZipEntryLocation location;
            location.central_header = at;
            location.local_header = read_u32(bytes, at + 42);
            location.compressed_size = read_u32(bytes, at + 20);
            // The data starts after the local header's own 30 fixed bytes, its name and its extra
            // field. Their lengths, at offsets 26 and 28, are read from the local header because
            // they need not match the central header's.
            location.data = location.local_header + 30 + read_u16(bytes, location.local_header + 26) +
                            read_u16(bytes, location.local_header + 28);
            return location;
        }
        at += header_size;
    }
    throw std::runtime_error("no entry " + std::string(name));
}

void set_declared_size(const std::filesystem::path& archive, std::string_view name, std::uint32_t size) {
    std::string bytes = read_text(archive);
    const auto location = locate_zip_entry(bytes, name);
    // The uncompressed size sits at offset 24 of the central header and offset 22 of the local
    // one. Both are rewritten, so a reader that checks either header sees the same size.
    write_u32(bytes, location.central_header + 24, size);
    write_u32(bytes, location.local_header + 22, size);
    write_text(archive, bytes);
}

void damage_entry_data(const std::filesystem::path& archive, std::string_view name, std::size_t offset) {
    std::string bytes = read_text(archive);
    const auto location = locate_zip_entry(bytes, name);
    // The offset counts from the start of the entry's compressed data and must stay inside it, so
    // only this entry is damaged.
    if (offset >= location.compressed_size) throw std::runtime_error("offset past the entry's data");
    bytes.at(location.data + offset) = static_cast<char>(~bytes.at(location.data + offset));
    write_text(archive, bytes);
}

std::vector<std::string> zip_entry_names(const std::filesystem::path& archive_path) {
    int code = 0;
    zip_t* archive = zip_open(utf8_name(archive_path).c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) throw std::runtime_error("cannot open " + archive_path.string());
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    // ZIP_FL_ENC_RAW returns the names as stored bytes, matching how write_zip adds them.
    for (zip_int64_t i = 0; i < count; ++i) names.emplace_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW));
    zip_discard(archive);
    return names;
}

std::string random_bytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string out(count, '\0');
    // Each 32-bit output fills four bytes, lowest first. For a count of 6, the second word
    // supplies only two bytes, so one seed always gives the same prefix whatever the count.
    for (std::size_t i = 0; i < count; i += 4) {
        const std::uint32_t word = generator();
        for (std::size_t b = 0; b < 4 && i + b < count; ++b) out[i + b] = static_cast<char>(word >> (8 * b) & 0xff);
    }
    return out;
}

}  // namespace qor::testing
