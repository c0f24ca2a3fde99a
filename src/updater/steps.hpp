#pragma once

// What a job is doing, as its progress reports say it: facts, never
// sentences (the words are built where a report is shown,
// updater/report_text.hpp). Its failures are updater/problems.hpp, its
// reports updater/reports.hpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cf_cdn/edge_node.hpp"

namespace qor::updater {

// A patch as the reports of a patch run name it: its place in the run and
// the version it brings.
struct PatchRef {
    std::size_t position = 0;  // 1-based
    std::size_t count = 0;     // patches in the run (1 when there are none)
    std::string version;
    bool operator==(const PatchRef&) const = default;
};

// A route to the content host, as reports name it.
using Route = cf_cdn::EdgeNode;

// ---- What a job is doing -------------------------------------------------

namespace step {
struct PatchConnecting {
    PatchRef patch;
    bool operator==(const PatchConnecting&) const = default;
};
struct PatchDownloading {
    PatchRef patch;
    std::uint64_t bytes = 0;
    std::optional<std::uint64_t> total;  // the declared length, when there is one
    bool operator==(const PatchDownloading&) const = default;
};
struct PatchExtracting {
    PatchRef patch;
    bool operator==(const PatchExtracting&) const = default;
};
struct VerifyingFile {
    std::size_t position = 0;  // 1-based
    std::size_t count = 0;
    std::string path;          // as the list gives it
    bool operator==(const VerifyingFile&) const = default;
};
struct ProbingForClient {
    bool operator==(const ProbingForClient&) const = default;
};
struct ProbingNodes {
    bool operator==(const ProbingNodes&) const = default;
};
struct Installing {
    std::size_t packages_done = 0;
    std::size_t package_count = 0;
    std::uint64_t bytes = 0;
    std::uint64_t total = 0;
    std::uint64_t speed = 0;                        // bytes a second, smoothed
    std::optional<std::uint64_t> remaining_seconds;  // none while the speed is unknown
    Route route;
    bool operator==(const Installing&) const = default;
};
// A repair or whole-client check reading the archives' directories.
struct ReadingArchives {
    std::size_t done = 0;
    std::size_t count = 0;
    bool operator==(const ReadingArchives&) const = default;
};
// ... and checking the files they name.
struct CheckingFiles {
    std::size_t done = 0;
    std::size_t count = 0;
    bool operator==(const CheckingFiles&) const = default;
};
// Fetching the damaged files' bytes.
struct Repairing {
    std::size_t files_done = 0;
    std::size_t file_count = 0;
    std::uint64_t bytes = 0;
    std::uint64_t total = 0;
    std::uint64_t speed = 0;                         // bytes a second
    std::optional<std::uint64_t> remaining_seconds;  // none while the speed is unknown
    bool operator==(const Repairing&) const = default;
};
}  // namespace step

using Step = std::variant<step::PatchConnecting, step::PatchDownloading, step::PatchExtracting, step::VerifyingFile,
                          step::ProbingForClient, step::ProbingNodes, step::Installing, step::ReadingArchives,
                          step::CheckingFiles, step::Repairing>;
}  // namespace qor::updater
