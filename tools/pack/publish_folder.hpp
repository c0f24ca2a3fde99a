#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qor::pack {

// Where everything lives in a publish folder. The update service serves
// update/, patches/ and client/ under its public address; the relative
// addresses written into the documents are relative to that address.
class PublishFolder {
public:
    explicit PublishFolder(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path version_file() const { return root_ / "update" / "version.json"; }
    std::filesystem::path chain_file() const { return root_ / "update" / "chain.json"; }
    std::filesystem::path integrity_file() const { return root_ / "update" / "integrity.json"; }
    std::filesystem::path core_patterns_file() const { return root_ / "update" / "core-patterns.txt"; }
    std::filesystem::path manifest_file() const { return root_ / "client" / "manifest.json"; }
    std::filesystem::path packages_folder() const { return root_ / "client" / "packages"; }

    // "patches/<version>.zip": both the file under the root and its address.
    static std::string patch_address(std::string_view version) { return "patches/" + std::string(version) + ".zip"; }
    // "patches/<version>.delta.zip": the patch as a delta archive (patch --delta).
    static std::string delta_address(std::string_view version) { return "patches/" + std::string(version) + ".delta.zip"; }
    // "client/packages/<id>.zip", relative to the manifest's base address.
    static std::string package_address(std::string_view id) { return "client/packages/" + std::string(id) + ".zip"; }
    // The entry index beside an archive: "patches/1.0.1.zip" has "patches/1.0.1.index.json".
    static std::string index_address(std::string_view archive_address) {
        if (archive_address.ends_with(".zip")) archive_address.remove_suffix(4);
        return std::string(archive_address) + ".index.json";
    }

    std::filesystem::path patch_archive(std::string_view version) const { return root_ / patch_address(version); }
    std::filesystem::path delta_archive(std::string_view version) const { return root_ / delta_address(version); }
    std::filesystem::path package_archive(std::string_view id) const { return root_ / package_address(id); }

private:
    std::filesystem::path root_;
};

}  // namespace qor::pack
