/*
 * Walks a client folder recursively and collects every regular file as its archive entry name, its
 * path on disk and its size, sorted by name, ready for packing. Each name is the path relative to
 * the root in "/" form. The walk stops with an error text at the first name that is not UTF-8, a
 * symbolic link, a special file, an I/O error, or a name that archive::safe_archive_path refuses
 * or turns into different text. Launcher state files pass those same checks first and are then
 * listed in skipped, so a bad name among them still fails the walk.
 */
#include "client_tree.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "archive/archive_error.hpp"
#include "archive/archive_path.hpp"
#include "fs/atomic_write.hpp"
#include "strings/utf8.hpp"

namespace qor::pack {
namespace {

// Files a launcher keeps in a game folder, and the player's own settings;
// an operator packing a played-in folder must not ship them to every player
// (a launcher would leave them out anyway).
bool is_launcher_state_file(const std::string& name) {
    // The whole relative name is compared after lowercasing, so only the top-level file matches:
    // "CONFIG.TOML" is skipped, while "cfg/config.toml" is published.
    if (strings::to_lower_ascii(name) == "config.toml") return true;
    // With no '/', rfind returns npos and npos + 1 wraps to 0, so file is the whole name;
    // "a/b.updating.tmp" gives "b.updating.tmp".
    const std::string_view file = std::string_view(name).substr(name.rfind('/') + 1);
    if (file == ".qor-client-version" || file.starts_with(".qor-install-state.json")) return true;
    if (name == ".qor-folder.lock") return true;  // the folder's lock, at the top
    if (name == "qor-cli.log" || name == "qor-cli.log.1") return true;  // qor-cli's log and the one before, at the top
    if (file.starts_with(".qor-pkg-") && file.ends_with(".zip.part")) return true;
    if (file.starts_with(".qor-patch-") && (file.ends_with(".zip.tmp") || file.ends_with(".delta.tmp"))) return true;
    return file.ends_with(".updating.tmp");
}

std::string generic_utf8(const std::filesystem::path& path) {
    // The generic form uses "/" on every platform, and the UTF-8 bytes are copied into a
    // std::string so that names compare and sort by bytes.
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

std::expected<ClientTree, std::string> list_client_tree(const std::filesystem::path& root) {
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) {
        return std::unexpected(fmt::format("{}: not a folder", fs::display(root)));
    }
    ClientTree tree;
    // The error_code forms keep the iterator from throwing: a failure to open or advance ends the
    // loop, and the check after the loop reports it.
    std::filesystem::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const auto& item = *it;
        const auto relative = item.path().lexically_relative(root);
        const std::string name = generic_utf8(relative);
        if (!strings::is_valid_utf8(name)) return std::unexpected(fmt::format("{}: the name is not UTF-8", name));
        std::error_code item_ec;
        // symlink_status describes the entry itself rather than its target, so a link to a file is
        // refused here instead of being read as that file.
        const auto status = item.symlink_status(item_ec);
        if (item_ec) return std::unexpected(fmt::format("{}: {}", name, fs::io_error_text(item_ec)));
        if (std::filesystem::is_symlink(status)) {
            return std::unexpected(fmt::format("{}: symbolic links are not published (copy the file in)", name));
        }
        if (std::filesystem::is_directory(status)) continue;
        if (!std::filesystem::is_regular_file(status)) return std::unexpected(fmt::format("{}: not a regular file", name));
        const auto mapped = archive::safe_archive_path(name);
        // A name is accepted only when the mapped path prints back as the same text; a name that
        // would unpack somewhere else fails with "it changes when unpacked".
        if (!mapped || generic_utf8(*mapped) != name) {
            return std::unexpected(fmt::format("{}: the launcher would refuse this name ({})", name,
                                               mapped ? std::string("it changes when unpacked")
                                                      : archive::archive_error_text(mapped.error(), texts::kEnglishStatus)));
        }
        if (is_launcher_state_file(name)) {
            tree.skipped.push_back(name);
            continue;
        }
        const auto size = item.file_size(item_ec);
        if (item_ec) return std::unexpected(fmt::format("{}: {}", name, fs::io_error_text(item_ec)));
        tree.files.push_back({name, item.path(), size});
    }
    if (ec) return std::unexpected(fmt::format("{}: {}", fs::display(root), fs::io_error_text(ec)));
    // Sorting makes the order independent of the order the directory listing returns, so the same
    // folder always gives the same list.
    std::ranges::sort(tree.files, {}, &TreeFile::name);
    std::ranges::sort(tree.skipped);
    return tree;
}

}  // namespace qor::pack
