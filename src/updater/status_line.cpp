/*
 * Turns a StatusLine into the player's words. Each flow word picks its StatusTexts entry, filled
 * through fill_in; steps and final reports go to the report_text functions, so the window shows
 * the same sentences the reports use elsewhere. step_share computes, separately, the fraction
 * shown beside a step that carries its own counts.
 */
#include "updater/status_line.hpp"

#include <algorithm>

#include "strings/byte_size.hpp"
#include "updater/report_text.hpp"
#include "updater/wording.hpp"

namespace qor::updater {

std::string status_line_text(const StatusLine& line, const texts::StatusTexts& t) {
    using strings::byte_size_text;
    return std::visit(
        Overloaded{
            [&](const line::Empty&) { return std::string(); },
            [&](const line::CheckingVersion&) { return std::string(t.checking_version); },
            [&](const line::NoUpdateAddress& l) { return fill_in(t.no_update_address, l.version); },
            [&](const line::ProbingForMissingClient&) { return std::string(t.probing_for_missing_client); },
            [&](const line::NoManifestAddress&) { return std::string(t.no_manifest_address); },
            [&](const line::PreparingPatches&) { return std::string(t.preparing_patches); },
            [&](const line::PreparingFullDownload&) { return std::string(t.preparing_full_download); },
            [&](const line::PausingDownload&) { return std::string(t.pausing_download); },
            [&](const line::PausingRepair&) { return std::string(t.pausing_repair); },
            [&](const line::UpdateFound& l) {
                // The forced flag only picks the template; both receive the latest version and the
                // patch count.
                return fill_in(l.forced ? t.forced_update_found : t.optional_update_found, l.latest, l.patch_count);
            },
            [&](const line::UpToDateVerifying& l) { return fill_in(t.up_to_date_verifying, l.version); },
            [&](const line::ClientFound& l) {
                // Nothing on disk means a fresh download: total size, package count and route.
                // Otherwise the resume text also gives packages done and bytes already present.
                if (l.bytes_on_disk == 0) {
                    return fill_in(t.nothing_on_disk, byte_size_text(l.total_bytes), l.package_count, route_label(l.route, t));
                }
                return fill_in(t.resume_found, l.packages_done, l.package_count, byte_size_text(l.bytes_on_disk),
                           byte_size_text(l.total_bytes), route_label(l.route, t));
            },
            [&](const line::Installed& l) { return fill_in(t.install_finished, l.version); },
            [&](const Step& s) { return step_text(s, t); },
            [&](const UpdateFinished& f) { return finished_text(f, t); },
            [&](const InstallPaused& p) { return paused_text(p, t); },
            [&](const ClientChecked& c) { return checked_text(c, t); },
            [&](const RepairFinished& r) { return repaired_text(r, t); },
            [&](const RepairPaused& p) { return repair_paused_text(p, t); },
        },
        line);
}

std::optional<float> step_share(const StatusLine& line) {
    // Every line that is not a Step, final reports included, has no share.
    const Step* step = std::get_if<Step>(&line);
    if (!step) return std::nullopt;
    // A zero total gives no share rather than a division by zero. `done` is clamped to `total`, so
    // 150 of 100 gives 1.0, and 25 of 200 gives 0.125; the division is done in double before
    // narrowing to float.
    const auto share = [](std::uint64_t done, std::uint64_t total) -> std::optional<float> {
        if (total == 0) return std::nullopt;
        return static_cast<float>(static_cast<double>(std::min(done, total)) / static_cast<double>(total));
    };
    return std::visit(Overloaded{
                          [&](const step::PatchDownloading& s) { return s.total ? share(s.bytes, *s.total) : std::nullopt; },
                          [&](const step::VerifyingFile& s) { return share(s.position, s.count); },
                          [&](const step::Installing& s) { return share(s.bytes, s.total); },
                          [&](const step::ReadingArchives& s) { return share(s.done, s.count); },
                          [&](const step::CheckingFiles& s) { return share(s.done, s.count); },
                          [&](const step::Repairing& s) { return share(s.bytes, s.total); },
                          [](const auto&) -> std::optional<float> { return std::nullopt; },
                      },
                      *step);
}

}  // namespace qor::updater
