#pragma once

// Unpacking a ZIP file into the game folder, and writing one file the way
// unpacking writes each: a temporary beside its target, moved onto it in
// turn with every other extraction of this process that writes it.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_error.hpp"
#include "runtime/stop_condition.hpp"

namespace qor::archive {

// How an extraction runs; no caller can tell the difference but in speed.
struct ExtractionTuning {
    unsigned workers = 0;          // 0: two on a machine with two or more cores, for archives worth it
    std::size_t copy_buffer = 0;   // bytes read from the archive per step; 0: the measured default
    // Looked at between reads: ends the extraction early (the launcher is
    // closing). Entries written so far stay written; the one in progress
    // leaves no temporary file.
    runtime::StopCondition stop;
    // A fresh install, whose state says the package is unfinished until this
    // returns: a file that does not exist yet is written under its own name
    // at once, without a temporary and a move (a kill leaves files that the
    // next run writes again, the usual way, as they exist by then). Such
    // files land in any order; files already there are replaced as always.
    bool fresh_install = false;
};

// Unpacks the ZIP file `archive` into `destination` (the game folder). Each
// file goes to a temporary sibling (extraction_temp_path) that is then moved
// onto the target; when the move fails it is copied over the target, and a
// failed copy leaves the temporary file behind. Entry names are checked with
// safe_archive_path; symbolic-link entries, parent folders that are links out
// of `destination`, and entries that inflate past their declared size are
// refused. Entries naming the player's Config.toml or the launcher's own
// state files at the top of the folder are left out (with a log line). A file
// the archive records with a Unix execute bit comes out executable for
// whoever may read it. Files are put in place in the archive's directory
// order; the error is the first one in that order: files before it stay
// written, nothing after it is put in place. Extractions running at the same
// time that share a file take turns.
std::expected<void, ArchiveError> extract_archive(const std::filesystem::path& destination,
                                                  const std::filesystem::path& archive);
std::expected<void, ArchiveError> extract_archive(const std::filesystem::path& destination,
                                                  const std::filesystem::path& archive,
                                                  const ExtractionTuning& tuning);

// True for the game folder's own files (the player's Config.toml, the
// launcher's state files at the top of the folder), which no archive entry
// replaces.
bool kept_from_archives(const std::filesystem::path& relative);

// One file written the way extraction writes each entry, for callers that
// bring the bytes themselves: the entry name is checked as extraction checks
// it, the file is written to its temporary sibling, and commit() moves it
// onto the target (copying where the move fails), never through a folder
// that links out of the game folder. Extractions writing the same file take
// turns with it. Dropped without commit(), it removes the temporary file.
class SingleFileWrite {
public:
    static std::expected<SingleFileWrite, ArchiveError> begin(const std::filesystem::path& destination,
                                                               std::string_view entry_name,
                                                               const runtime::StopCondition& stop);
    SingleFileWrite(SingleFileWrite&&) noexcept;
    SingleFileWrite& operator=(SingleFileWrite&&) noexcept;
    ~SingleFileWrite();

    const std::filesystem::path& temp() const;
    const std::filesystem::path& target() const;
    // `executable`: lets whoever may read the file run it too.
    std::expected<void, ArchiveError> commit(bool executable = false);

private:
    struct State;
    explicit SingleFileWrite(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace qor::archive
