/*
 * Turns the updater's progress steps, failures and job results into user-facing text, using the
 * templates of a StatusTexts table. Each public function visits a variant and fills the template
 * for the case it finds. Nested problems (signature refusals, core-file problems, manifest route
 * problems and package problems) are worded by helpers first, and their text is then placed into
 * the outer template. failure_log_text renders the same failure with the English table and adds
 * the raw transfer message for the log. Text that comes from outside, such as versions, paths and
 * reasons, is passed through escape_controls in many branches.
 */
#include "updater/report_text.hpp"

#include "log/log.hpp"
#include "network/failure_words.hpp"
#include "strings/byte_size.hpp"
#include "updater/wording.hpp"

namespace qor::updater {
namespace {

using texts::StatusTexts;

// Byte counts in steps are shown as fractional MiB: for example, 3145728 bytes becomes 3.0.
constexpr double kMiB = 1024.0 * 1024.0;

std::string status_text(long status) { return network::status_text(status); }

// Why a signed document was refused, for the text of the place it was needed.
std::string refusal_text(const failure::SignatureRefused& r, const StatusTexts& t) {
    using Reason = failure::SignatureRefused::Reason;
    // The detail is escaped once and shared by every template that takes it; the Replayed and
    // NoDigest texts take no detail.
    const std::string detail = log::escape_controls(r.detail);
    switch (r.reason) {
        case Reason::Missing: return fill_in(t.signature_missing, detail);
        case Reason::Invalid: return fill_in(t.signature_invalid, detail);
        case Reason::UnknownKey: return fill_in(t.signature_unknown_key, detail);
        case Reason::OtherDocument: return fill_in(t.signature_other_document, detail);
        case Reason::Replayed: return std::string(t.signature_replayed);
        case Reason::NoDigest: return std::string(t.signature_no_digest);
        case Reason::Incomplete: return fill_in(t.signature_incomplete, detail);
        case Reason::Unbound: return fill_in(t.signature_unbound, detail);
        case Reason::Expired: return fill_in(t.signature_expired, detail);
        case Reason::FromFuture: return fill_in(t.signature_from_future, detail);
    }
    // Reached only when the reason holds none of the listed values; such a reason is then worded
    // as an invalid signature.
    return fill_in(t.signature_invalid, detail);
}

std::string core_file_text(const failure::CoreFileProblem& problem, const StatusTexts& t) {
    // An unreadable file's detail is passed through as it stands, while a refused signature is
    // worded by refusal_text and then wrapped in the core-list template.
    return std::visit(Overloaded{
                          [&](const failure::CoreFileMissing& p) { return fill_in(t.core_file_missing, p.path); },
                          [&](const failure::CoreFileMismatch& p) { return fill_in(t.core_file_mismatch, p.path); },
                          [&](const failure::CoreFileUnreadable& p) { return p.detail; },
                          [&](const archive::ArchiveError& e) { return archive::archive_error_text(e, t); },
                          [&](const failure::SignatureRefused& r) {
                              return fill_in(t.core_list_signature_refused, refusal_text(r, t));
                          },
                      },
                      problem);
}

std::string manifest_route_text(const failure::ManifestRouteProblem& problem, const StatusTexts& t,
                                std::string_view retry) {
    return std::visit(Overloaded{
                          [&](const failure::RouteSetupFailed& p) { return p.detail; },
                          [&](const failure::RouteTransferFailed& p) {
                              // on_node takes the transfer text first and then the route label.
                              // node_failed below takes them in the opposite order, so each
                              // template must match its own argument order.
                              return fill_in(t.on_node, transfer_text(p.transfer, t, retry), route_label(p.route, t));
                          },
                          [&](const failure::RouteStatus& p) {
                              return fill_in(t.status_on_node, status_text(p.status), route_label(p.route, t));
                          },
                      },
                      problem);
}

std::string package_problem_text(const failure::PackageProblem& problem, const StatusTexts& t, std::string_view retry) {
    return std::visit(
        Overloaded{
            [&](const failure::UnknownNetworkError&) { return std::string(t.unknown_network_error); },
            [&](const failure::RouteSetupFailed& p) { return p.detail; },
            [&](const failure::NodeTimedOut& p) { return fill_in(t.node_timed_out, route_label(p.route, t)); },
            [&](const failure::NodeFailed& p) {
                // Route label first, transfer text second, unlike on_node.
                return fill_in(t.node_failed, route_label(p.route, t), transfer_text(p.transfer, t, retry));
            },
            [&](const failure::NodeStatus& p) {
                return fill_in(t.status_on_node, status_text(p.status), route_label(p.route, t));
            },
            [&](const failure::NodeStalled& p) { return fill_in(t.node_stalled, route_label(p.route, t)); },
            [&](const failure::NodeTransferBroken& p) {
                return fill_in(t.node_transfer_broken, route_label(p.route, t), transfer_text(p.transfer, t, retry));
            },
            [&](const failure::PartWriteFailed& p) { return fill_in(t.part_write_failed, p.detail); },
            [&](const failure::DigestUnreadable& p) { return fill_in(t.package_digest_unreadable, p.detail); },
            [&](const failure::DigestMismatch& p) { return fill_in(t.package_digest_mismatch, p.id); },
            [&](const failure::TooLarge& p) { return fill_in(t.package_too_large, p.id, p.size); },
            [&](const failure::Detail& p) { return p.text; },
            [&](const archive::ArchiveError& e) { return archive::archive_error_text(e, t); },
        },
        problem);
}

}  // namespace

std::string route_label(const Route& route, const StatusTexts& t) {
    // The latency is shown only when it differs from the not-measured marker.
    const bool measured = route.latency_ms != cf_cdn::kLatencyNotMeasured;
    // An address takes precedence over a host, and a host over the direct route. For example, a
    // host route measured at 42 ms is worded with host_direct_measured, filled with the host and
    // 42.
    if (route.address) return measured ? fill_in(t.measured_route, *route.address, route.latency_ms) : *route.address;
    if (route.host) return measured ? fill_in(t.host_direct_measured, *route.host, route.latency_ms) : fill_in(t.host_direct, *route.host);
    return measured ? fill_in(t.measured_route, t.direct_route, route.latency_ms) : std::string(t.direct_route);
}

std::string patch_label(const PatchRef& patch, const StatusTexts& t) {
    return fill_in(t.patch_label, patch.position, patch.count, patch.version);
}

std::string remaining_time_text(std::uint64_t seconds, const StatusTexts& t) {
    // Examples: 59 gives seconds; 125 gives minutes_seconds with 2 and 5; 3725 gives hours_minutes
    // with 1 and 2, so seconds are dropped once the time reaches an hour.
    if (seconds < 60) return fill_in(t.seconds, seconds);
    if (seconds < 3600) return fill_in(t.minutes_seconds, seconds / 60, seconds % 60);
    return fill_in(t.hours_minutes, seconds / 3600, (seconds % 3600) / 60);
}

std::string transfer_text(const TransferFailure& failure, const StatusTexts& t, std::string_view retry) {
    // The stored failure fields are rebuilt into an HttpError, so network::failure_words can word
    // it the same way as a live request failure.
    const network::HttpError error{failure.kind, failure.message, failure.status, failure.proxy, failure.cause};
    return network::failure_words(error, t, retry);
}

std::string step_text(const Step& step, const StatusTexts& t) {
    return std::visit(
        Overloaded{
            [&](const step::PatchConnecting& s) { return fill_in(t.patch_connecting, patch_label(s.patch, t)); },
            [&](const step::PatchDownloading& s) {
                const double done = static_cast<double>(s.bytes) / kMiB;
                // With a known total, both amounts are shown in MiB: 3145728 of 6291456 bytes is
                // 3.0 of 6.0. Without a total, the plain progress template is used.
                if (s.total) return fill_in(t.patch_progress_sized, patch_label(s.patch, t), done, static_cast<double>(*s.total) / kMiB);
                return fill_in(t.patch_progress, patch_label(s.patch, t), done);
            },
            [&](const step::PatchExtracting& s) { return fill_in(t.patch_extracting, patch_label(s.patch, t)); },
            [&](const step::VerifyingFile& s) { return fill_in(t.verifying, s.position, s.count, s.path); },
            [&](const step::ProbingForClient&) { return std::string(t.probing_for_client); },
            [&](const step::ProbingNodes&) { return std::string(t.probing_nodes); },
            [&](const step::Installing& s) {
                // Without an estimate the unknown-remaining text is shown; the speed is divided by
                // kMiB like the other amounts.
                const std::string remaining =
                    s.remaining_seconds ? remaining_time_text(*s.remaining_seconds, t) : std::string(t.unknown_remaining);
                return fill_in(t.installing, s.packages_done, s.package_count, strings::byte_size_text(s.bytes),
                           strings::byte_size_text(s.total), static_cast<double>(s.speed) / kMiB, remaining,
                           route_label(s.route, t));
            },
            [&](const step::ReadingArchives& s) { return fill_in(t.reading_archives, s.done, s.count); },
            [&](const step::CheckingFiles& s) { return fill_in(t.checking_files, s.done, s.count); },
            [&](const step::Repairing& s) {
                // The same remaining-time rule as for installing applies, but this template takes
                // no route label.
                const std::string remaining =
                    s.remaining_seconds ? remaining_time_text(*s.remaining_seconds, t) : std::string(t.unknown_remaining);
                return fill_in(t.repairing, s.files_done, s.file_count, strings::byte_size_text(s.bytes),
                               strings::byte_size_text(s.total), static_cast<double>(s.speed) / kMiB, remaining);
            },
        },
        step);
}

std::string failure_text(const Failure& failure, const StatusTexts& t, std::string_view retry) {
    namespace f = failure;
    return std::visit(
        Overloaded{
            [&](const f::UpdateClientFailed& e) { return fill_in(t.update_client_failed, e.detail); },
            [&](const f::ServerUnreachable& e) { return fill_in(t.update_server_unreachable, transfer_text(e.transfer, t, retry)); },
            [&](const f::VersionCheckStatus& e) { return fill_in(t.version_check_status, status_text(e.status)); },
            [&](const f::PatchVersionInvalid& e) { return fill_in(t.patch_version_invalid, log::escape_controls(e.version)); },
            [&](const f::DownloaderFailed& e) { return fill_in(t.downloader_failed, e.detail); },
            [&](const f::PatchNetworkError& e) {
                // The patch label, such as its position, count and version, comes before the
                // transfer wording.
                return fill_in(t.patch_network_error, patch_label(e.patch, t), transfer_text(e.transfer, t, retry));
            },
            [&](const f::PatchStatus& e) { return fill_in(t.patch_status, patch_label(e.patch, t), status_text(e.status)); },
            [&](const f::PatchTempCreateFailed& e) { return fill_in(t.patch_temp_create_failed, e.detail); },
            [&](const f::PatchTempWriteFailed& e) { return fill_in(t.patch_temp_write_failed, e.detail); },
            [&](const f::DownloadInterrupted& e) { return fill_in(t.download_interrupted, transfer_text(e.transfer, t, retry)); },
            [&](const f::PatchDigestMismatch& e) { return fill_in(t.patch_digest_mismatch, patch_label(e.patch, t)); },
            [&](const f::PatchTooLarge& e) {
                return fill_in(t.patch_too_large, patch_label(e.patch, t), strings::byte_size_text(e.cap));
            },
            [&](const f::ExtractJobFailed& e) { return fill_in(t.extract_job_failed, e.detail); },
            [&](const f::PatchExtractFailed& e) {
                return fill_in(t.patch_extract_failed, patch_label(e.patch, t),
                               archive::archive_error_text(e.error, t));
            },
            [&](const f::VersionWriteFailed& e) { return fill_in(t.version_write_failed, e.detail); },
            [&](const f::CoreFiles& e) {
                const std::string problem = core_file_text(e.problem, t);
                // run_client_repair sets after_update, so a core-file failure after a repair is
                // wrapped in the after-update template; otherwise the problem text stands alone.
                return e.after_update ? fill_in(t.verify_after_update_failed, problem) : problem;
            },
            [&](const f::ManifestUnconfigured&) { return std::string(t.manifest_unconfigured); },
            [&](const f::ManifestAddressInvalid& e) { return fill_in(t.manifest_address_invalid, e.address); },
            [&](const f::ManifestFetchFailed& e) {
                // Without a last route problem, the template is filled with an empty string.
                return fill_in(t.manifest_fetch_failed, e.last ? manifest_route_text(*e.last, t, retry) : std::string());
            },
            [&](const f::ManifestUnreadable& e) { return transfer_text(e.transfer, t, retry); },
            [&](const f::ManifestInvalid&) { return std::string(t.manifest_invalid); },
            [&](const f::ManifestEmpty&) { return std::string(t.manifest_empty); },
            [&](const f::DownloadAddressInvalid& e) { return fill_in(t.download_address_invalid, e.address); },
            [&](const f::ClientVersionWriteFailed& e) { return fill_in(t.client_version_write_failed, e.detail); },
            [&](const f::PackageFailed& e) { return fill_in(t.package_failed, e.id, package_problem_text(e.problem, t, retry)); },
            [&](const f::JobCrashed& e) { return e.detail; },
            [&](const f::ArchiveUnreachable& e) {
                return fill_in(t.archive_unreachable, e.archive, transfer_text(e.transfer, t, retry));
            },
            [&](const f::ArchiveStatus& e) { return fill_in(t.archive_status, e.archive, status_text(e.status)); },
            [&](const f::ArchiveRefused& e) { return fill_in(t.archive_refused, e.archive, log::escape_controls(e.reason)); },
            [&](const f::RepairFileFailed& e) {
                return fill_in(t.repair_file_failed, log::escape_controls(e.path),
                               archive::archive_error_text(e.error, t));
            },
            [&](const f::UpdateSignature& e) {
                // The refused document's name is escaped, and the refusal is worded by
                // refusal_text.
                return fill_in(t.update_signature_refused, log::escape_controls(e.refusal.document),
                               refusal_text(e.refusal, t));
            },
            [&](const f::ManifestSignature& e) { return fill_in(t.manifest_signature_refused, refusal_text(e.refusal, t)); },
            [&](const f::FolderInUse&) { return std::string(t.folder_in_use); },
            [&](const f::NotEnoughSpace& e) {
                return fill_in(t.not_enough_space, strings::byte_size_text(e.needed), strings::byte_size_text(e.available));
            },
        },
        failure);
}

namespace {

// The failed request inside a failure, if one is.
const TransferFailure* transfer_of(const Failure& failure) {
    namespace f = failure;
    // Among package problems, only NodeFailed and NodeTransferBroken carry a failed request.
    const auto in_package = [](const f::PackageProblem& p) -> const TransferFailure* {
        if (const auto* e = std::get_if<f::NodeFailed>(&p)) return &e->transfer;
        if (const auto* e = std::get_if<f::NodeTransferBroken>(&p)) return &e->transfer;
        return nullptr;
    };
    return std::visit(Overloaded{
                          [](const f::ServerUnreachable& e) -> const TransferFailure* { return &e.transfer; },
                          [](const f::PatchNetworkError& e) -> const TransferFailure* { return &e.transfer; },
                          [](const f::DownloadInterrupted& e) -> const TransferFailure* { return &e.transfer; },
                          [](const f::ManifestUnreadable& e) -> const TransferFailure* { return &e.transfer; },
                          [](const f::ArchiveUnreachable& e) -> const TransferFailure* { return &e.transfer; },
                          [](const f::ManifestFetchFailed& e) -> const TransferFailure* {
                              // Only a last problem of RouteTransferFailed has a request; a setup
                              // failure or a bad status gives null.
                              const auto* route = e.last ? std::get_if<f::RouteTransferFailed>(&*e.last) : nullptr;
                              return route ? &route->transfer : nullptr;
                          },
                          [&](const f::PackageFailed& e) { return in_package(e.problem); },
                          [](const auto&) -> const TransferFailure* { return nullptr; },
                      },
                      failure);
}

}  // namespace

std::string failure_log_text(const Failure& failure) {
    // The English table is used whatever the user's language, and the raw message is added in
    // brackets; the whole line is then escaped once more.
    std::string text = failure_text(failure, texts::kEnglishStatus);
    if (const TransferFailure* transfer = transfer_of(failure)) text += " [" + transfer->message + "]";
    return log::escape_controls(text);
}

std::string damage_text(FileDamage damage, const StatusTexts& t) {
    switch (damage) {
        case FileDamage::Missing: return std::string(t.file_missing);
        case FileDamage::WrongSize: return std::string(t.file_wrong_size);
        case FileDamage::WrongContent: return std::string(t.file_wrong_content);
    }
    // Reached only when the damage holds none of the listed values; such damage is worded as wrong
    // content.
    return std::string(t.file_wrong_content);
}

std::string checked_text(const ClientChecked& checked, const StatusTexts& t) {
    // An intact client reports its version and file count; a damaged one reports the damaged
    // count, the files checked and the bytes a repair would fetch.
    if (checked.damaged.empty()) return fill_in(t.client_intact, checked.version, checked.files_checked);
    return fill_in(t.client_damaged, checked.damaged.size(), checked.files_checked,
                   strings::byte_size_text(checked.repair_bytes));
}

std::string repaired_text(const RepairFinished& repaired, const StatusTexts& t) {
    // There are four outcomes: no files repaired with the core list checked gives verified, and
    // without it core_files_unchecked; with repairs, repaired or repaired_unchecked is filled with
    // the count, the bytes and the version.
    const bool checked = repaired.core_files == CoreFileList::Checked;
    if (repaired.files_repaired == 0) return fill_in(checked ? t.verified : t.core_files_unchecked, repaired.version);
    return fill_in(checked ? t.repaired : t.repaired_unchecked, repaired.files_repaired,
                   strings::byte_size_text(repaired.bytes_fetched), repaired.version);
}

std::string repair_paused_text(const RepairPaused& paused, const StatusTexts& t) {
    // run_client_repair returns a RepairPaused with no damage count when the pause comes before or
    // during the survey, so a zero here means checking was interrupted.
    if (paused.files_damaged == 0) return std::string(t.repair_paused_checking);
    return fill_in(t.repair_paused, paused.files_repaired, paused.files_damaged);
}

std::string finished_text(const UpdateFinished& finished, const StatusTexts& t) {
    const bool checked = finished.core_files == CoreFileList::Checked;
    // A patched run gets the updated wording, and an unpatched one the verified wording, each with
    // its unchecked variant when the core list was not checked.
    if (finished.patched) return fill_in(checked ? t.updated : t.updated_unchecked, finished.version);
    return fill_in(checked ? t.verified : t.core_files_unchecked, finished.version);
}

std::string paused_text(const InstallPaused& paused, const StatusTexts& t) {
    // Packages done of the package count, then the bytes on disk of the total, both as byte-size
    // text.
    return fill_in(t.install_paused, paused.packages_done, paused.package_count, strings::byte_size_text(paused.bytes_on_disk),
               strings::byte_size_text(paused.total_bytes));
}

}  // namespace qor::updater
