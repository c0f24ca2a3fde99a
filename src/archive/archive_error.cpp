/*
 * Turns an ArchiveError into player-facing text. Empty path and stop use fixed phrases from the
 * given texts, an illegal path has the refused name filled into its phrase, and Other returns the
 * reader's own text unchanged.
 */
#include "archive/archive_error.hpp"

#include "texts/fill.hpp"

namespace qor::archive {

std::string archive_error_text(const ArchiveError& error, const texts::StatusTexts& t) {
    switch (error.kind) {
        case ArchiveError::Kind::EmptyPath: return std::string(t.archive_path_empty);
        case ArchiveError::Kind::IllegalPath: return texts::fill_in(t.archive_path_illegal, error.text);
        case ArchiveError::Kind::Stopped: return std::string(t.stopped);
        case ArchiveError::Kind::Other: break;
    }
    return error.text;
}

}  // namespace qor::archive
