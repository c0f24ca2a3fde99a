#include "updater/status_line.hpp"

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
                return fill_in(l.forced ? t.forced_update_found : t.optional_update_found, l.latest, l.patch_count);
            },
            [&](const line::UpToDateVerifying& l) { return fill_in(t.up_to_date_verifying, l.version); },
            [&](const line::ClientFound& l) {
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

}  // namespace qor::updater
