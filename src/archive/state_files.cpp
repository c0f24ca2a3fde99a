/*
 * Builds the paths of the launcher's own files in the game folder, and reads and writes two of
 * them. The version file holds one trimmed version string. The install state is a JSON object
 * holding a version and a map from package id to digest; it is read leniently and written in a
 * fixed key order through fs::write_file_atomically. Names built from outside text pass through
 * plain_file_name_part first, so each stays a single file name directly in the game folder.
 */
#include "archive/state_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "fs/atomic_write.hpp"
#include "strings/utf8.hpp"

namespace qor::archive {

std::filesystem::path client_version_path(const std::filesystem::path& game_dir) {
    return game_dir / kClientVersionFile;
}

std::filesystem::path signature_times_path(const std::filesystem::path& game_dir) {
    return game_dir / kSignatureTimesFile;
}

std::filesystem::path folder_lock_path(const std::filesystem::path& game_dir) { return game_dir / kFolderLockFile; }

std::filesystem::path install_state_path(const std::filesystem::path& game_dir) {
    return game_dir / kInstallStateFile;
}

std::string plain_file_name_part(std::string_view text) {
    std::string name(text);
    for (char& c : name) {
        // Example: "1.2/beta:3" becomes "1.2_beta_3". Bytes at or above 0x80 are left alone, so
        // UTF-8 text keeps its characters.
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) c = '_';
    }
    return name;
}

std::filesystem::path patch_download_path(const std::filesystem::path& game_dir, std::string_view version) {
    // The version comes from the update service: it names a file in the game
    // folder, never a path out of it.
    return game_dir / fmt::format(".qor-patch-{}.zip.tmp", plain_file_name_part(version));
}

std::filesystem::path delta_download_path(const std::filesystem::path& game_dir, std::string_view version) {
    return game_dir / fmt::format(".qor-patch-{}.delta.tmp", plain_file_name_part(version));
}

std::filesystem::path package_part_path(const std::filesystem::path& game_dir, std::string_view package_id) {
    // The id comes from the manifest: it names a file in the game folder,
    // never a path out of it.
    return game_dir / fmt::format(".qor-pkg-{}.zip.part", plain_file_name_part(package_id));
}

std::filesystem::path extraction_temp_path(const std::filesystem::path& target) {
    // The whole name stays in it: "m18.idx" and "m18.pak" unpacked at the same
    // time by two workers must never share a temporary.
    std::filesystem::path tmp = target;
    // Appending with += extends the whole last name rather than replacing its extension: "m18.pak"
    // becomes "m18.pak.updating.tmp".
    tmp += ".updating.tmp";
    return tmp;
}

std::optional<std::string> recorded_client_version(const std::filesystem::path& game_dir) {
    // The read is capped at kMaxVersionFileBytes; content that is not valid UTF-8, or that is only
    // whitespace, reads as no version.
    if (auto content = fs::read_file(client_version_path(game_dir), kMaxVersionFileBytes); content && strings::is_valid_utf8(*content)) {
        const std::string_view trimmed = strings::trim_unicode_space(*content);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

std::expected<void, std::string> write_client_version(const std::filesystem::path& game_dir, std::string_view version) {
    const std::filesystem::path path = client_version_path(game_dir);
    // The trimmed text is written, so reading it back gives what recorded_client_version returns.
    if (!fs::write_file_atomically(path, strings::trim_unicode_space(version))) {
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(path, ec);
        // The message names the absolute path when it can be worked out, and otherwise the path as
        // given.
        return std::unexpected("Failed to write " + fs::display(ec ? path : absolute));
    }
    return {};
}

InstallState load_install_state(const std::filesystem::path& game_dir) {
    auto content = fs::read_file(install_state_path(game_dir), kMaxInstallStateBytes);
    if (!content) return {};
    // Parsing without exceptions: bad JSON yields a discarded value, which the next line checks.
    const nlohmann::json doc = nlohmann::json::parse(*content, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) return {};
    const auto version = doc.find("version");
    const auto completed = doc.find("completed");
    if (version == doc.end() || !version->is_string() || completed == doc.end() || !completed->is_object()) return {};
    InstallState state;
    state.version = version->get<std::string>();
    for (const auto& [id, digest] : completed->items()) {
        // One non-string digest discards the whole state rather than keeping the packages read so
        // far.
        if (!digest.is_string()) return {};
        state.completed.emplace(id, digest.get<std::string>());
    }
    return state;
}

std::string serialize_install_state(const InstallState& state) {
    // json::dump gives each string its quoted and escaped JSON form.
    const auto q = [](const std::string& s) { return nlohmann::json(s).dump(); };
    std::string out = "{\n";
    out += fmt::format("  \"version\": {},\n", q(state.version));
    if (state.completed.empty()) {
        // An empty map is written as "completed": {} on one line.
        out += "  \"completed\": {}\n";
    } else {
        std::vector<std::pair<std::string, std::string>> members(state.completed.begin(), state.completed.end());
        // The map's order is unspecified; sorting by id makes equal states serialize to the same
        // text.
        std::sort(members.begin(), members.end());
        out += "  \"completed\": {\n";
        for (std::size_t i = 0; i < members.size(); ++i) {
            out += fmt::format("    {}: {}{}\n", q(members[i].first), q(members[i].second),
                               i + 1 < members.size() ? "," : "");
        }
        out += "  }\n";
    }
    out += "}";
    return out;
}

std::expected<void, std::string> save_install_state(const std::filesystem::path& game_dir, const InstallState& state) {
    // Writes exactly the text serialize_install_state returns, replacing the whole file at once.
    return fs::write_file_atomically(install_state_path(game_dir), serialize_install_state(state));
}

}  // namespace qor::archive
