#pragma once

// Reports of the updater and installer jobs: facts, never sentences. The
// words come from the player's text table where a report is shown (the
// window's status line, qor-cli, the log; updater/report_text.hpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "archive/archive_error.hpp"
#include "cf_cdn/edge_node.hpp"
#include "documents/signatures.hpp"
#include "documents/version_info.hpp"
#include "network/http_client.hpp"
#include "runtime/channel.hpp"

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

// How a transfer failed: the kind and cause give the player's words; the
// HTTP library's own sentence is kept for the log.
struct TransferFailure {
    network::HttpError::Kind kind = network::HttpError::Kind::Setup;
    std::string message;
    std::string proxy;  // the proxy it went through, as shown; empty without one
    network::HttpError::Cause cause = network::HttpError::Cause::Other;
    long status = 0;    // with the HttpStatus cause
    bool operator==(const TransferFailure&) const = default;
};
TransferFailure transfer_failure(const network::HttpError& error);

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

// ---- Why a job failed ------------------------------------------------------

namespace failure {
// What was wrong with a core file.
struct CoreFileMissing {
    std::string path;
    bool operator==(const CoreFileMissing&) const = default;
};
struct CoreFileMismatch {
    std::string path;
    bool operator==(const CoreFileMismatch&) const = default;
};
struct CoreFileUnreadable {
    std::string detail;  // the file system's text
    bool operator==(const CoreFileUnreadable&) const = default;
};
// Why a signed document of the publisher was refused (checked by
// documents/signatures, fetched and recorded by updater/signed_documents).
using SignatureRefused = documents::SignatureRefused;

using CoreFileProblem =
    std::variant<CoreFileMissing, CoreFileMismatch, CoreFileUnreadable, archive::ArchiveError, SignatureRefused>;

// Why a route did not deliver the manifest.
struct RouteSetupFailed {
    std::string detail;
    bool operator==(const RouteSetupFailed&) const = default;
};
struct RouteTransferFailed {
    TransferFailure transfer;
    Route route;
    bool operator==(const RouteTransferFailed&) const = default;
};
struct RouteStatus {
    long status = 0;
    Route route;
    bool operator==(const RouteStatus&) const = default;
};
using ManifestRouteProblem = std::variant<RouteSetupFailed, RouteTransferFailed, RouteStatus>;

// Why a package could not be brought home (the last attempt's reason, or
// what ended its worker at once).
struct UnknownNetworkError {
    bool operator==(const UnknownNetworkError&) const = default;
};
struct NodeTimedOut {
    Route route;
    bool operator==(const NodeTimedOut&) const = default;
};
struct NodeFailed {
    Route route;
    TransferFailure transfer;
    bool operator==(const NodeFailed&) const = default;
};
struct NodeStatus {
    long status = 0;
    Route route;
    bool operator==(const NodeStatus&) const = default;
};
struct NodeStalled {
    Route route;
    bool operator==(const NodeStalled&) const = default;
};
struct NodeTransferBroken {
    Route route;
    TransferFailure transfer;
    bool operator==(const NodeTransferBroken&) const = default;
};
struct PartWriteFailed {
    std::string detail;
    bool operator==(const PartWriteFailed&) const = default;
};
struct DigestUnreadable {
    std::string detail;
    bool operator==(const DigestUnreadable&) const = default;
};
struct DigestMismatch {
    std::string id;
    bool operator==(const DigestMismatch&) const = default;
};
struct TooLarge {
    std::string id;
    std::uint64_t size = 0;  // the manifest's
    bool operator==(const TooLarge&) const = default;
};
struct Detail {
    std::string text;  // a text of the file system, a client library or a failed job, shown as it is
    bool operator==(const Detail&) const = default;
};
using PackageProblem = std::variant<UnknownNetworkError, RouteSetupFailed, NodeTimedOut, NodeFailed, NodeStatus,
                                    NodeStalled, NodeTransferBroken, PartWriteFailed, DigestUnreadable,
                                    DigestMismatch, TooLarge, Detail, archive::ArchiveError>;

// The failures themselves.
struct UpdateClientFailed {
    std::string detail;
    bool operator==(const UpdateClientFailed&) const = default;
};
struct ServerUnreachable {
    TransferFailure transfer;
    bool operator==(const ServerUnreachable&) const = default;
};
struct VersionCheckStatus {
    long status = 0;
    bool operator==(const VersionCheckStatus&) const = default;
};
struct UpdateSignature {  // the version record, a patch list or a patch
    SignatureRefused refusal;
    bool operator==(const UpdateSignature&) const = default;
};
struct ManifestSignature {
    SignatureRefused refusal;
    bool operator==(const ManifestSignature&) const = default;
};
struct PatchVersionInvalid {
    std::string version;  // as received
    bool operator==(const PatchVersionInvalid&) const = default;
};
struct DownloaderFailed {
    std::string detail;
    bool operator==(const DownloaderFailed&) const = default;
};
struct PatchNetworkError {
    PatchRef patch;
    TransferFailure transfer;
    bool operator==(const PatchNetworkError&) const = default;
};
struct PatchStatus {
    PatchRef patch;
    long status = 0;
    bool operator==(const PatchStatus&) const = default;
};
struct PatchTempCreateFailed {
    std::string detail;
    bool operator==(const PatchTempCreateFailed&) const = default;
};
struct PatchTempWriteFailed {
    std::string detail;
    bool operator==(const PatchTempWriteFailed&) const = default;
};
struct DownloadInterrupted {
    TransferFailure transfer;
    bool operator==(const DownloadInterrupted&) const = default;
};
struct PatchDigestMismatch {
    PatchRef patch;
    bool operator==(const PatchDigestMismatch&) const = default;
};
struct PatchTooLarge {
    PatchRef patch;
    std::uint64_t cap = 0;
    bool operator==(const PatchTooLarge&) const = default;
};
struct ExtractJobFailed {
    std::string detail;
    bool operator==(const ExtractJobFailed&) const = default;
};
struct PatchExtractFailed {
    PatchRef patch;
    archive::ArchiveError error;
    bool operator==(const PatchExtractFailed&) const = default;
};
struct VersionWriteFailed {
    std::string detail;
    bool operator==(const VersionWriteFailed&) const = default;
};
struct CoreFiles {
    CoreFileProblem problem;
    bool after_update = false;  // the check that ends a patch run
    bool operator==(const CoreFiles&) const = default;
};
struct ManifestUnconfigured {
    bool operator==(const ManifestUnconfigured&) const = default;
};
struct ManifestAddressInvalid {
    std::string address;
    bool operator==(const ManifestAddressInvalid&) const = default;
};
struct ManifestFetchFailed {
    std::optional<ManifestRouteProblem> last;  // none: no route was there to try
    bool operator==(const ManifestFetchFailed&) const = default;
};
struct ManifestUnreadable {
    TransferFailure transfer;
    bool operator==(const ManifestUnreadable&) const = default;
};
struct ManifestInvalid {
    bool operator==(const ManifestInvalid&) const = default;
};
struct ManifestEmpty {
    bool operator==(const ManifestEmpty&) const = default;
};
struct DownloadAddressInvalid {
    std::string address;
    bool operator==(const DownloadAddressInvalid&) const = default;
};
struct ClientVersionWriteFailed {
    std::string detail;
    bool operator==(const ClientVersionWriteFailed&) const = default;
};
struct PackageFailed {
    std::string id;
    PackageProblem problem;
    bool operator==(const PackageFailed&) const = default;
};
struct JobCrashed {
    std::string detail;
    bool operator==(const JobCrashed&) const = default;
};
// An archive a repair reads: unreachable, answering with a status, or
// describing itself in a way that cannot be trusted.
struct ArchiveUnreachable {
    std::string archive;  // the package id or patch version
    TransferFailure transfer;
    bool operator==(const ArchiveUnreachable&) const = default;
};
struct ArchiveStatus {
    std::string archive;
    long status = 0;
    bool operator==(const ArchiveStatus&) const = default;
};
struct ArchiveRefused {
    std::string archive;
    std::string reason;
    bool operator==(const ArchiveRefused&) const = default;
};
// A file whose entry could not be brought back (its target is as it was).
struct RepairFileFailed {
    std::string path;
    archive::ArchiveError error;
    bool operator==(const RepairFileFailed&) const = default;
};
// Another launcher holds the game folder (a job of its own runs there): the
// job did not start and changed nothing.
struct FolderInUse {
    bool operator==(const FolderInUse&) const = default;
};
// The game folder's file system has less room than the job needs at its
// peak; it stopped before fetching what would not fit.
struct NotEnoughSpace {
    std::uint64_t needed = 0;
    std::uint64_t available = 0;
    bool operator==(const NotEnoughSpace&) const = default;
};
}  // namespace failure

using Failure =
    std::variant<failure::UpdateClientFailed, failure::ServerUnreachable, failure::VersionCheckStatus,
                 failure::PatchVersionInvalid, failure::DownloaderFailed, failure::PatchNetworkError,
                 failure::PatchStatus, failure::PatchTempCreateFailed, failure::PatchTempWriteFailed,
                 failure::DownloadInterrupted, failure::PatchDigestMismatch, failure::PatchTooLarge,
                 failure::ExtractJobFailed, failure::PatchExtractFailed, failure::VersionWriteFailed,
                 failure::CoreFiles, failure::ManifestUnconfigured, failure::ManifestAddressInvalid,
                 failure::ManifestFetchFailed, failure::ManifestUnreadable, failure::ManifestInvalid,
                 failure::ManifestEmpty, failure::DownloadAddressInvalid, failure::ClientVersionWriteFailed,
                 failure::PackageFailed, failure::JobCrashed, failure::ArchiveUnreachable, failure::ArchiveStatus,
                 failure::ArchiveRefused, failure::RepairFileFailed, failure::UpdateSignature,
                 failure::ManifestSignature, failure::FolderInUse, failure::NotEnoughSpace>;

// ---- Reports while a job runs ------------------------------------------------

struct Progress {
    Step step;
    float fraction = 0;
    bool operator==(const Progress&) const = default;
};
struct VersionChanged {
    std::string version;
    bool operator==(const VersionChanged&) const = default;
};
struct InstallProgress {
    Step step;                    // ProbingNodes, then Installing
    std::optional<Route> route;   // none while the routes are measured
    std::uint64_t total_bytes = 0;  // 0 leaves the stored total unchanged
    std::uint64_t bytes_done = 0;
    float fraction = 0;
    bool operator==(const InstallProgress&) const = default;
};

// ---- The one report each job ends with -----------------------------------

struct VersionChecked {
    std::string current_version;
    std::string latest_version;
    std::string notice;
    std::vector<documents::PatchItem> patches;
    bool forced = false;
    bool operator==(const VersionChecked&) const = default;
};

// Whether the core files were really checked: a list that could not be had
// lets the player go on, but is not reported as a passed check.
enum class CoreFileList { Checked, Unavailable };

struct UpdateFinished {
    std::string version;
    bool patched = false;  // patches were applied (else nothing was there to patch)
    CoreFileList core_files = CoreFileList::Checked;
    bool operator==(const UpdateFinished&) const = default;
};
struct InstallProbed {
    std::string target_version;
    std::uint64_t total_bytes = 0;
    std::uint64_t bytes_on_disk = 0;
    std::size_t package_count = 0;
    std::size_t packages_done = 0;
    Route route;
    bool operator==(const InstallProbed&) const = default;
};
struct InstallPaused {
    std::size_t packages_done = 0;
    std::size_t package_count = 0;
    std::uint64_t bytes_on_disk = 0;
    std::uint64_t total_bytes = 0;
    float fraction = 0;
    bool operator==(const InstallPaused&) const = default;
};
struct InstallFinished {
    std::string version;
    bool operator==(const InstallFinished&) const = default;
};
struct UpdateFailed {
    Failure failure;
    bool operator==(const UpdateFailed&) const = default;
};

// What a whole-client check found wrong with one file.
enum class FileDamage { Missing, WrongSize, WrongContent };
struct DamagedFileReport {
    std::string path;
    FileDamage damage = FileDamage::Missing;
    bool operator==(const DamagedFileReport&) const = default;
};
// Every file the client's archives name was checked.
struct ClientChecked {
    std::string version;
    std::size_t files_checked = 0;
    std::vector<DamagedFileReport> damaged;
    std::uint64_t repair_bytes = 0;  // what a repair would fetch
    bool operator==(const ClientChecked&) const = default;
};
// The damaged files were brought back, and the core files checked again.
struct RepairFinished {
    std::string version;
    std::size_t files_repaired = 0;
    std::uint64_t bytes_fetched = 0;
    CoreFileList core_files = CoreFileList::Checked;
    bool operator==(const RepairFinished&) const = default;
};

// The player paused the repair; what is repaired stays, and the next repair
// checks again and fetches what is still damaged. `files_damaged` is 0 when
// the pause came before the check had found the damage.
struct RepairPaused {
    std::size_t files_repaired = 0;
    std::size_t files_damaged = 0;
    bool operator==(const RepairPaused&) const = default;
};

using FinalReport = std::variant<VersionChecked, UpdateFinished, InstallProbed, InstallPaused, InstallFinished,
                                 UpdateFailed, ClientChecked, RepairFinished, RepairPaused>;

// How a job ends: its one final report, or nothing when a stop request
// (the launcher closing) ended it first.
using JobEnd = std::optional<FinalReport>;

// Everything a job reports, in the order it happens; a FinalReport is
// always the last of a job's reports.
using UpdateEvent = std::variant<Progress, VersionChanged, InstallProgress, FinalReport>;

using UpdateSender = runtime::Sender<UpdateEvent>;

// What a running job may send: progress only. Its final report is its
// return value, so it cannot send one twice or forget it.
class ProgressSender {
public:
    explicit ProgressSender(UpdateSender tx) : tx_(std::move(tx)) {}
    void send(Progress progress) const { tx_.send(UpdateEvent{std::move(progress)}); }
    void send(InstallProgress progress) const { tx_.send(UpdateEvent{std::move(progress)}); }
    void send(VersionChanged changed) const { tx_.send(UpdateEvent{std::move(changed)}); }

private:
    UpdateSender tx_;
};

}  // namespace qor::updater
