#pragma once

// One file brought back from its archive entry's bytes alone: the local
// header, then the data, inflated as it arrives and checked against the
// directory's size and CRC-32 before the file is put in place.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "archive/archive_error.hpp"
#include "archive/extract.hpp"
#include "archive/zip_directory.hpp"
#include "runtime/stop_condition.hpp"

namespace qor::archive {

// CRC-32 (as ZIP records it) of a whole regular file, read in blocks with
// `stop` looked at between them. Blocking: run it on the blocking pool.
std::expected<std::uint32_t, std::string> file_crc32(const std::filesystem::path& path,
                                                     const runtime::StopCondition& stop);

// Takes the bytes of an archive from the entry's local header on, in pieces
// of any size. Bytes past the entry's data (a data descriptor, the next
// entry) are ignored. finish() checks the whole file and moves it onto its
// target; until then, and on any failure, the target is left as it was.
class EntryRestore {
public:
    static std::expected<EntryRestore, ArchiveError> begin(const std::filesystem::path& game_dir, const ZipEntry& entry,
                                                            const runtime::StopCondition& stop);
    EntryRestore(EntryRestore&&) noexcept;
    EntryRestore& operator=(EntryRestore&&) noexcept;
    ~EntryRestore();

    std::expected<void, ArchiveError> feed(std::string_view bytes);
    // True once the entry's data has arrived whole.
    bool complete() const;
    std::expected<void, ArchiveError> finish();

private:
    struct State;
    explicit EntryRestore(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace qor::archive
