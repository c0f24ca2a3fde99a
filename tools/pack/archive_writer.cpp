#include "archive_writer.hpp"

#include <fmt/format.h>
#include <zip.h>

#include "fs/atomic_write.hpp"

namespace qor::pack {
namespace {

// 1980-01-01 00:00:00 in MS-DOS form, the earliest a ZIP entry can carry.
constexpr zip_uint16_t kDosTime = 0;
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
// A plain readable file for unpackers that restore Unix modes; a file its
// owner may run stays a program once unpacked.
constexpr zip_uint32_t kRegularFileMode = 0100644;
constexpr zip_uint32_t kProgramFileMode = 0100755;
// zlib's default level: most of the gain of level 9 at a fraction of its time.
constexpr zip_uint32_t kDeflateLevel = 6;

}  // namespace

bool is_program(const std::filesystem::path& file) {
    std::error_code ec;
    const auto permissions = std::filesystem::status(file, ec).permissions();
    // A file that cannot be read fails when it is read, and says why there.
    return !ec && (permissions & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
}

std::expected<zip_t*, std::string> open_new_archive(const std::filesystem::path& target) {
    int code = 0;
    zip_t* archive = zip_open(fs::display(target).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive != nullptr) return archive;
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = fmt::format("{}: {}", fs::display(target), zip_error_strerror(&error));
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
}

bool add_entry(zip_t* archive, const std::string& name, zip_source_t* source, zip_int32_t method, bool program) {
    if (source == nullptr) return false;
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        return false;
    }
    const auto i = static_cast<zip_uint64_t>(index);
    const zip_uint32_t level = method == ZIP_CM_STORE ? 0 : kDeflateLevel;
    return zip_set_file_compression(archive, i, method, level) == 0 &&
           zip_file_set_dostime(archive, i, kDosTime, kDosDate, 0) == 0 &&
           zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX,
                                            (program ? kProgramFileMode : kRegularFileMode) << 16) == 0;
}

std::expected<void, std::string> write_archive(const std::filesystem::path& target, std::span<const TreeFile> files) {
    if (files.empty()) return std::unexpected(fmt::format("{}: an archive needs at least one file", fs::display(target)));
    auto opened = open_new_archive(target);
    if (!opened) return std::unexpected(opened.error());
    zip_t* archive = *opened;
    const auto fail = [&](std::string_view what) {
        std::string text = fmt::format("{}: {}", what, zip_strerror(archive));
        zip_discard(archive);
        return std::unexpected(std::move(text));
    };
    for (const TreeFile& file : files) {
        zip_source_t* source = zip_source_file(archive, fs::display(file.path).c_str(), 0, 0);  // the whole file
        if (!add_entry(archive, file.name, source, ZIP_CM_DEFLATE, is_program(file.path))) return fail(file.name);
    }
    if (zip_close(archive) != 0) return fail(fs::display(target));
    return {};
}

}  // namespace qor::pack
