#pragma once

// Delta patches: what changed inside each file, as zstd frames compressed
// with the file's previous version as their reference ("patch from"). A
// delta archive is a ZIP file of stored entries: the index
// (kDeltaIndexEntry) and one zstd frame per file. A file the previous
// release did not have, or one whose delta would be larger than the file
// compressed alone, is a frame without a reference ("whole").

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/stop_condition.hpp"

namespace qor::archive {

inline constexpr std::string_view kDeltaIndexEntry = "qor-delta.json";
// The longest window a delta frame may ask of its decoder (2 GiB): a delta
// covers files up to that size, larger ones ship whole.
inline constexpr int kDeltaMaxWindowLog = 31;

struct DeltaFile {
    enum class Kind { Delta, Whole };
    std::string path;   // as archive entries name files in the game folder
    Kind kind = Kind::Whole;
    std::string entry;  // the archive entry holding its frame
    // Delta: the exact file it applies to.
    std::uint64_t old_size = 0;
    std::string old_sha256;
    std::uint64_t new_size = 0;
    std::string new_sha256;  // lower-case hex
    bool executable = false;
    bool operator==(const DeltaFile&) const = default;
};

struct DeltaIndex {
    std::string from, to;  // the versions it leads from and to
    std::vector<DeltaFile> files;
    bool operator==(const DeltaIndex&) const = default;
};

std::string serialize_delta_index(const DeltaIndex& index);
// Refuses an index that is not exactly this shape: unknown kinds, missing
// digests, two files of one path.
std::expected<DeltaIndex, std::string> parse_delta_index(std::string_view text);

// Why a delta was not used. Each is answered by taking the patch whole; only
// Stopped ends the run.
struct DeltaRefusal {
    enum class Kind {
        Unreadable,      // the archive or its index is not one
        OldFileDiffers,  // a file to patch is not the version the delta starts from
        FrameFailed,     // a frame did not decode to its file's size
        DigestMismatch,  // a rebuilt file is not the one the index names
        WriteFailed,     // the rebuilt file could not be written
        NoRoom,          // the rebuilt files would not fit beside the old ones
        Stopped,
    };
    Kind kind = Kind::Unreadable;
    std::string detail;  // the file, and what was wrong
};

struct DeltaApplied {
    std::size_t rebuilt = 0;      // files rebuilt from their previous version
    std::size_t written = 0;      // files written whole
    std::size_t already_new = 0;  // already the new version (an earlier run got that far)
};

// Rebuilds every file of the delta archive `archive` (downloaded whole and
// checked) in `game_dir`. A file to patch must be its old version (size and
// SHA-256) or already its new one; anything else refuses the delta. Each
// file is rebuilt into its temporary sibling (the previous version read
// mapped, not loaded; with `parallel` the new version hashed behind the
// decoder on a thread of this call's own; the new version written through a
// mapping, never held in memory) and checked against its new SHA-256. A
// file rebuilt to its new digest shows its previous version was the one the
// delta starts from; only a refused one has its previous version hashed, to
// tell an old file that differs from a damaged frame. Only when every file is
// ready are they moved onto their targets, so a refusal leaves the folder as
// it was and every file is always either its old or its new version.
// Blocking: run it on the blocking pool.
std::expected<DeltaApplied, DeltaRefusal> apply_delta_archive(const std::filesystem::path& game_dir,
                                                              const std::filesystem::path& archive,
                                                              const runtime::StopCondition& stop,
                                                              bool parallel = false);

}  // namespace qor::archive
