/*
 * Reads, writes and checks the entry index document. render_entry_index and parse_entry_index
 * convert between EntryIndex and its JSON, and ordered_json keeps the members in the order they
 * were inserted. check_entry_index runs before anything else: it hashes the raw body against the
 * binding and only then parses it and compares the archive digest and size. bind_directory then
 * checks the Range-read directory tail against that index: its length, its SHA-256, its end
 * record, and its entries position by position. bind_entry_index chains the two calls in that
 * order.
 */
#include "documents/entry_index.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <set>

#include "archive/archive_path.hpp"
#include "crypto/digest.hpp"
#include "strings/utf8.hpp"

namespace qor::documents {
namespace {

using Json = nlohmann::ordered_json;
using Reason = IndexRefused::Reason;

std::unexpected<IndexRefused> refuse(Reason reason, std::string detail) {
    return std::unexpected(IndexRefused{reason, std::move(detail)});
}

// 64 hexadecimal digits, in lower case; nothing otherwise.
std::optional<std::string> sha256_text(std::string_view text) {
    // isxdigit also accepts upper case, so "ABcd…" passes here and is lowered; the cast to
    // unsigned char keeps isxdigit's argument in its defined range.
    if (text.size() != 64 || !std::ranges::all_of(text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
        return std::nullopt;
    }
    return strings::to_lower_ascii(text);
}

// Compares case-insensitively, so an index digest in lower case still matches an upper-case digest
// given by the binding; differing lengths fail before anything is lowered.
bool same_digest(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strings::to_lower_ascii(a) == strings::to_lower_ascii(b);
}

std::expected<std::uint64_t, std::string> number(const Json& object, const char* key) {
    const auto it = object.find(key);
    // A negative or fractional JSON number is not unsigned here, so "size": -1 or 1.5 is refused
    // rather than converted.
    if (it == object.end() || !it->is_number_unsigned()) {
        return std::unexpected(fmt::format("`{}` is missing or not an unsigned integer", key));
    }
    return it->get<std::uint64_t>();
}

std::expected<std::string, std::string> digest(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::unexpected(fmt::format("`{}` is missing or not a string", key));
    // get_ref reads the string in place; sha256_text then checks its length and digits.
    auto text = sha256_text(it->get_ref<const std::string&>());
    if (!text) return std::unexpected(fmt::format("`{}` is not a SHA-256", key));
    return std::move(*text);
}

std::expected<IndexedEntry, std::string> parse_entry(const Json& object) {
    if (!object.is_object()) return std::unexpected(std::string("an entry is not an object"));
    IndexedEntry entry;
    const auto name = object.find("name");
    if (name == object.end() || !name->is_string()) return std::unexpected(std::string("an entry has no `name`"));
    entry.name = name->get<std::string>();
    // A name must be valid UTF-8 and one that safe_archive_path accepts; this is checked before
    // any other member of the entry is read.
    if (!strings::is_valid_utf8(entry.name) || !archive::safe_archive_path(entry.name)) {
        return std::unexpected(fmt::format("an entry name the launcher refuses: {:?}", entry.name));
    }
    auto size = number(object, "size");
    if (!size) return std::unexpected(size.error());
    entry.size = *size;
    auto crc = number(object, "crc32");
    // number yields 64 bits, so a value such as 4294967296 is refused here rather than wrapping to
    // 0 in the cast below.
    if (!crc || *crc > 0xFFFFFFFF) return std::unexpected(fmt::format("{}: `crc32` is not a CRC-32", entry.name));
    entry.crc32 = static_cast<std::uint32_t>(*crc);
    auto sha256 = digest(object, "sha256");
    if (!sha256) return std::unexpected(fmt::format("{}: {}", entry.name, sha256.error()));
    entry.sha256 = std::move(*sha256);
    return entry;
}

}  // namespace

std::string render_entry_index(const EntryIndex& index) {
    Json entries = Json::array();
    for (const auto& entry : index.entries) {
        // Members are written as name, size, crc32, sha256, the order that parse_entry reads them
        // back in.
        entries.push_back({{"name", entry.name}, {"size", entry.size}, {"crc32", entry.crc32}, {"sha256", entry.sha256}});
    }
    const Json document = {{"archiveSize", index.archive_size},
                           {"archiveSha256", index.archive_sha256},
                           {"directoryOffset", index.directory_offset},
                           {"directorySha256", index.directory_sha256},
                           {"entries", std::move(entries)}};
    // dump(2) gives the two-space indent; the final line break is white space that
    // parse_entry_index accepts.
    return document.dump(2) + "\n";
}

std::expected<EntryIndex, std::string> parse_entry_index(std::string_view body) {
    // The size limit is checked before parsing, so an oversized body is never parsed.
    if (body.size() > kMaxEntryIndexBytes) return std::unexpected(fmt::format("larger than {} bytes", kMaxEntryIndexBytes));
    // With exceptions off, malformed JSON or trailing non-white-space text yields a discarded
    // value instead of throwing.
    const Json document = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object()) return std::unexpected(std::string("not one JSON object"));
    EntryIndex index;
    // Each pair maps a member name to the field it fills; the first member that is missing or of
    // the wrong type ends the parse with its message.
    for (const auto& [key, field] : {std::pair{"archiveSize", &index.archive_size},
                                     std::pair{"directoryOffset", &index.directory_offset}}) {
        auto value = number(document, key);
        if (!value) return std::unexpected(value.error());
        *field = *value;
    }
    for (const auto& [key, field] : {std::pair{"archiveSha256", &index.archive_sha256},
                                     std::pair{"directorySha256", &index.directory_sha256}}) {
        auto value = digest(document, key);
        if (!value) return std::unexpected(value.error());
        *field = std::move(*value);
    }
    // The offset must be strictly below the size; offset == size would leave an empty directory
    // tail.
    if (index.directory_offset >= index.archive_size) {
        return std::unexpected(std::string("the directory starts past the archive's end"));
    }
    const auto entries = document.find("entries");
    if (entries == document.end() || !entries->is_array()) return std::unexpected(std::string("`entries` is not a list"));
    if (entries->size() > archive::kMaxDirectoryEntries) {
        return std::unexpected(fmt::format("more than {} entries", archive::kMaxDirectoryEntries));
    }
    // The set holds views into the names stored in index.entries, so it is filled only after the
    // vector is complete and no longer changes.
    std::set<std::string_view> names;
    index.entries.reserve(entries->size());
    for (const auto& element : *entries) {
        auto entry = parse_entry(element);
        if (!entry) return std::unexpected(entry.error());
        index.entries.push_back(std::move(*entry));
    }
    for (const auto& entry : index.entries) {
        // The first repeated name is reported; for example, two "a.txt" entries give "a.txt is
        // listed twice".
        if (!names.insert(entry.name).second) return std::unexpected(fmt::format("{} is listed twice", entry.name));
    }
    return index;
}

std::expected<EntryIndex, IndexRefused> check_entry_index(std::string_view body, const IndexBinding& binding) {
    // The size limit comes before hashing as well as inside parse_entry_index.
    if (body.size() > kMaxEntryIndexBytes) {
        return refuse(Reason::Unreadable, fmt::format("larger than {} bytes", kMaxEntryIndexBytes));
    }
    const std::string actual = crypto::sha256_hex(body);
    // The digest covers the raw bytes, so even a reformatted but equivalent index is refused;
    // detail carries the binding's digest.
    if (!same_digest(actual, binding.index_sha256)) return refuse(Reason::NotTheNamedIndex, std::string(binding.index_sha256));
    auto index = parse_entry_index(body);
    if (!index) return refuse(Reason::Unreadable, index.error());
    // An index left over for another archive at a reused address fails here even though its own
    // bytes matched.
    if (!same_digest(index->archive_sha256, binding.archive_sha256)) {
        return refuse(Reason::OtherArchive, index->archive_sha256);
    }
    // The size is compared only when the binding provides one.
    if (binding.archive_size && *binding.archive_size != index->archive_size) {
        return refuse(Reason::OtherArchive, fmt::format("{} bytes", index->archive_size));
    }
    return std::move(*index);
}

std::expected<BoundArchive, IndexRefused> bind_directory(EntryIndex index, std::string_view directory_tail) {
    // Repeated here because bind_directory accepts any EntryIndex; it also keeps the unsigned
    // subtraction below from wrapping. Example: size 1000, offset 900 means the tail must be
    // exactly 100 bytes.
    if (index.directory_offset >= index.archive_size) {
        return refuse(Reason::OtherDirectory, "the index places the directory past the archive's end");
    }
    if (directory_tail.size() != index.archive_size - index.directory_offset) {
        return refuse(Reason::OtherDirectory, fmt::format("{} bytes from the directory to the end, not {}",
                                                          directory_tail.size(),
                                                          index.archive_size - index.directory_offset));
    }
    // A plain comparison: directory_sha256 from parse_entry_index is already lower case.
    if (crypto::sha256_hex(directory_tail) != index.directory_sha256) {
        return refuse(Reason::OtherDirectory, "its SHA-256 is not the indexed one");
    }
    const auto location = archive::locate_directory(directory_tail, index.directory_offset, index.archive_size);
    if (!location) return refuse(Reason::OtherDirectory, location.error());
    // The end record inside the tail must place the directory exactly where the index says it
    // starts.
    if (location->offset != index.directory_offset) {
        return refuse(Reason::OtherDirectory, "the end record places the directory elsewhere");
    }
    // Only the first location->size bytes of the tail, the directory records themselves, go to
    // parse_directory.
    auto directory = archive::parse_directory(directory_tail.substr(0, static_cast<std::size_t>(location->size)),
                                              *location, index.archive_size);
    if (!directory) return refuse(Reason::OtherDirectory, directory.error());
    if (directory->entries.size() != index.entries.size()) {
        return refuse(Reason::OtherDirectory, fmt::format("{} entries, the index lists {}", directory->entries.size(),
                                                          index.entries.size()));
    }
    // Entries are compared position by position on name, size and CRC-32, so a reordered directory
    // is refused; per-entry SHA-256s come only from the index.
    for (std::size_t i = 0; i < index.entries.size(); ++i) {
        const auto& listed = index.entries[i];
        const auto& found = directory->entries[i];
        if (found.name != listed.name || found.size != listed.size || found.crc32 != listed.crc32) {
            return refuse(Reason::OtherDirectory, fmt::format("{}: not as the index lists it", found.name));
        }
    }
    // Both are moved into the result, where directory.entries[i] pairs with index.entries[i].
    return BoundArchive{std::move(index), std::move(*directory)};
}

std::expected<BoundArchive, IndexRefused> bind_entry_index(std::string_view index_body, const IndexBinding& binding,
                                                           std::string_view directory_tail) {
    auto index = check_entry_index(index_body, binding);
    if (!index) return std::unexpected(index.error());
    return bind_directory(std::move(*index), directory_tail);
}

}  // namespace qor::documents
