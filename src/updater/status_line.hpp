#pragma once

// What the updater's status line says, as facts: a step of a running job, a
// job's end, or a word of the flow between jobs. The text is built where
// the line is shown, in the player's language.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "texts/status_texts.hpp"
#include "updater/reports.hpp"

namespace qor::updater {

namespace line {
struct Empty {
    bool operator==(const Empty&) const = default;
};
struct CheckingVersion {
    bool operator==(const CheckingVersion&) const = default;
};
struct NoUpdateAddress {
    std::string version;
    bool operator==(const NoUpdateAddress&) const = default;
};
struct ProbingForMissingClient {
    bool operator==(const ProbingForMissingClient&) const = default;
};
struct NoManifestAddress {
    bool operator==(const NoManifestAddress&) const = default;
};
struct PreparingPatches {
    bool operator==(const PreparingPatches&) const = default;
};
struct PreparingFullDownload {
    bool operator==(const PreparingFullDownload&) const = default;
};
struct PausingDownload {
    bool operator==(const PausingDownload&) const = default;
};
struct PausingRepair {
    bool operator==(const PausingRepair&) const = default;
};
struct UpdateFound {
    std::string latest;
    std::size_t patch_count = 0;
    bool forced = false;
    bool operator==(const UpdateFound&) const = default;
};
struct UpToDateVerifying {
    std::string version;
    bool operator==(const UpToDateVerifying&) const = default;
};
struct ClientFound {  // what the install probe found: nothing on disk yet, or a download to resume
    std::uint64_t total_bytes = 0;
    std::uint64_t bytes_on_disk = 0;
    std::size_t package_count = 0;
    std::size_t packages_done = 0;
    Route route;
    bool operator==(const ClientFound&) const = default;
};
struct Installed {
    std::string version;
    bool operator==(const Installed&) const = default;
};
}  // namespace line

using StatusLine = std::variant<line::Empty, line::CheckingVersion, line::NoUpdateAddress, line::ProbingForMissingClient,
                                line::NoManifestAddress, line::PreparingPatches, line::PreparingFullDownload,
                                line::PausingDownload, line::PausingRepair, line::UpdateFound, line::UpToDateVerifying,
                                line::ClientFound, line::Installed, Step, UpdateFinished, InstallPaused, ClientChecked,
                                RepairFinished, RepairPaused>;

std::string status_line_text(const StatusLine& line, const texts::StatusTexts& t);

// The share of a step its own numbers give (bytes of the total, files of
// the count), for a percentage shown beside them; none for a line without
// such numbers.
std::optional<float> step_share(const StatusLine& line);

}  // namespace qor::updater
