/*
 * Builds a throwaway update tree on disk for tests that read it back through the server.
 * Constructing PublishedFolder writes every file at once under `root`. The byte payloads are kept
 * as members so a test can compare downloaded bytes, or ranges of them, against the originals.
 * pattern_bytes fills those payloads with xorshift output, so a byte read from the wrong offset
 * does not match.
 */
#pragma once

#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace qor::testing {

// Bytes that differ at every offset class, so a misplaced range shows.
inline std::string pattern_bytes(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    // Each byte is the low 8 bits of the state after one xorshift step (shifts 13, 17, 5); a
    // different seed gives a different stream, and the same seed repeats it exactly.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

// A folder as qor-pack lays it out: the update service's three documents,
// two patch archives, and a full client of one package.
struct PublishedFolder {
    std::filesystem::path root;
    std::string patch_101 = pattern_bytes(70'000, 1);
    std::string patch_103 = pattern_bytes(1'000, 3);
    // 300,000 bytes spans five 64 KiB pieces, the last only partly filled; the manifest's size
    // fields below give the same 300000.
    std::string package = pattern_bytes(300'000, 7);  // several 64 KiB pieces

    explicit PublishedFolder(std::filesystem::path dir) : root(std::move(dir)) {
        std::filesystem::create_directories(root / "update");
        std::filesystem::create_directories(root / "patches");
        std::filesystem::create_directories(root / "client" / "packages");
        write("update/version.json",
              R"({"version":"1.0.3","downloadUrl":"patches/1.0.3.zip","description":"Newest build","forceUpdate":false})");
        // The chain mixes a relative URL, a full URL whose patch is never written here, and a
        // rooted path, and gives forceUpdate as both a boolean and 1.
        write("update/chain.json", R"({"base":"1.0.0","patches":[
            {"from":"1.0.0","version":"1.0.1","downloadUrl":"patches/1.0.1.zip","description":"first","forceUpdate":false,"sha256":"aa01"},
            {"from":"1.0.1","version":"1.0.2","downloadUrl":"https://mirror.test/p/1.0.2.zip","description":"second","forceUpdate":1,"sha256":"aa02"},
            {"from":"1.0.2","version":"1.0.3","downloadUrl":"/patches/1.0.3.zip","description":"third","forceUpdate":false,"sha256":"aa03"}]})");
        write("update/integrity.json", R"({"fileChecks":[{"path":"QOR.exe","md5":"0123456789abcdef0123456789abcdef"}]})");
        write("patches/1.0.1.zip", patch_101);
        write("patches/1.0.3.zip", patch_103);
        write("client/manifest.json",
              R"({"version":"1.0.3","base_url":"","total_download_size":300000,"packages":[{"id":"core","path":"client/packages/core.zip","size":300000,"sha256":"x"}]})");
        write("client/packages/core.zip", package);
    }

    void write(const std::string& relative, std::string_view content) const { write_text(root / relative, content); }
};

}  // namespace qor::testing
