#pragma once

// Why a job failed: the one failure each failed job ends with, as facts
// (the words are built where it is shown, updater/report_text.hpp). A
// download or an unpack names its subject and its problem.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "archive/archive_error.hpp"
#include "documents/signatures.hpp"
#include "network/http_client.hpp"
#include "updater/steps.hpp"

namespace qor::updater {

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

// What a job fetches and unpacks, as its failures name it.
namespace subject {
struct Patch {  // a patch of a patch run, or its delta
    PatchRef patch;
    bool operator==(const Patch&) const = default;
};
struct Package {  // a package of the full install
    std::string id;
    bool operator==(const Package&) const = default;
};
struct Archive {  // an archive a repair reads: the package id or the patch version
    std::string name;
    bool operator==(const Archive&) const = default;
};
}  // namespace subject
using Subject = std::variant<subject::Patch, subject::Package, subject::Archive>;

// Why a checked download (updater/fetch.hpp), or the unpacking after it,
// did not bring its file: the last attempt's reason, or what ended it at once.
namespace problem {
struct NothingKnown {  // no attempt got as far as a reason
    bool operator==(const NothingKnown&) const = default;
};
struct NoClient {  // the client of its route could not be made: the library's text
    std::string detail;
    bool operator==(const NoClient&) const = default;
};
struct Unreachable {  // the request failed before an answer (refused, unreachable, cut off)
    TransferFailure transfer;
    Route route;
    bool operator==(const Unreachable&) const = default;
};
struct TimedOut {  // no answer within the wait
    TransferFailure transfer;
    Route route;
    bool operator==(const TimedOut&) const = default;
};
struct Status {  // answered outside 2xx
    long status = 0;
    Route route;
    bool operator==(const Status&) const = default;
};
struct Stalled {  // the body stopped coming
    TransferFailure transfer;
    Route route;
    bool operator==(const Stalled&) const = default;
};
struct Broken {  // the body broke off after it began, or ended short of its size
    TransferFailure transfer;
    Route route;
    bool operator==(const Broken&) const = default;
};
struct FileUnopened {  // where the bytes go could not be created: the file system's text
    std::string detail;
    bool operator==(const FileUnopened&) const = default;
};
struct FileUnwritten {
    std::string detail;
    bool operator==(const FileUnwritten&) const = default;
};
struct TooLarge {  // the body went past what it may be
    std::uint64_t cap = 0;
    bool operator==(const TooLarge&) const = default;
};
struct DigestMismatch {
    bool operator==(const DigestMismatch&) const = default;
};
struct DigestUnreadable {  // the bytes kept could not be read back to hash them
    std::string detail;
    bool operator==(const DigestUnreadable&) const = default;
};
struct JobFailed {  // a job of the blocking pool ended abnormally: its text
    std::string detail;
    bool operator==(const JobFailed&) const = default;
};
}  // namespace problem
using DownloadProblem =
    std::variant<problem::NothingKnown, problem::NoClient, problem::Unreachable, problem::TimedOut, problem::Status,
                 problem::Stalled, problem::Broken, problem::FileUnopened, problem::FileUnwritten, problem::TooLarge,
                 problem::DigestMismatch, problem::DigestUnreadable, problem::JobFailed>;
using UnpackProblem = std::variant<problem::JobFailed, archive::ArchiveError>;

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
// A download of a job failed: what it fetched, and why.
struct Download {
    Subject subject;
    DownloadProblem problem;
    bool operator==(const Download&) const = default;
};
// What a job fetched could not be unpacked.
struct Unpack {
    Subject subject;
    UnpackProblem problem;
    bool operator==(const Unpack&) const = default;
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
struct JobCrashed {
    std::string detail;
    bool operator==(const JobCrashed&) const = default;
};
// An archive a repair reads describes itself in a way that cannot be trusted.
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
                 failure::PatchVersionInvalid, failure::Download, failure::Unpack, failure::VersionWriteFailed,
                 failure::CoreFiles, failure::ManifestUnconfigured, failure::ManifestAddressInvalid,
                 failure::ManifestFetchFailed, failure::ManifestUnreadable, failure::ManifestInvalid,
                 failure::ManifestEmpty, failure::DownloadAddressInvalid, failure::ClientVersionWriteFailed,
                 failure::JobCrashed, failure::ArchiveRefused, failure::RepairFileFailed, failure::UpdateSignature,
                 failure::ManifestSignature, failure::FolderInUse, failure::NotEnoughSpace>;

}  // namespace qor::updater
