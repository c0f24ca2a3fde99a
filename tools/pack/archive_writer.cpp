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

std::string zip_text(zip_t* archive) { return zip_strerror(archive); }

zip_uint32_t unix_mode_of(const std::filesystem::path& file) {
    std::error_code ec;
    const auto permissions = std::filesystem::status(file, ec).permissions();
    if (ec) return kRegularFileMode;  // reading the file fails anyway and says why
    return (permissions & std::filesystem::perms::owner_exec) != std::filesystem::perms::none ? kProgramFileMode
                                                                                            : kRegularFileMode;
}

}  // namespace

std::expected<void, std::string> write_archive(const std::filesystem::path& target, std::span<const TreeFile> files) {
    if (files.empty()) return std::unexpected(fmt::format("{}: an archive needs at least one file", fs::display(target)));
    int code = 0;
    // libzip writes to a temporary file beside the target and renames it at zip_close.
    zip_t* archive = zip_open(fs::display(target).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = fmt::format("{}: {}", fs::display(target), zip_error_strerror(&error));
        zip_error_fini(&error);
        return std::unexpected(text);
    }
    const auto fail = [&](std::string_view what) {
        std::string text = fmt::format("{}: {}", what, zip_text(archive));
        zip_discard(archive);
        return std::unexpected(std::move(text));
    };
    for (const TreeFile& file : files) {
        zip_source_t* source = zip_source_file(archive, fs::display(file.path).c_str(), 0, 0);  // the whole file
        if (source == nullptr) return fail(file.name);
        const zip_int64_t index = zip_file_add(archive, file.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return fail(file.name);
        }
        const auto i = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
            zip_file_set_dostime(archive, i, kDosTime, kDosDate, 0) != 0 ||
            zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, unix_mode_of(file.path) << 16) != 0) {
            return fail(file.name);
        }
    }
    if (zip_close(archive) != 0) return fail(fs::display(target));
    return {};
}

}  // namespace qor::pack
