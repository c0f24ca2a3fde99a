// Updates, core-file checks and installs from the console: the launcher's own
// jobs on a task runtime, their reports shown as a progress bar.
#include "updater_commands.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "game/launch.hpp"
#include "platform/platform.hpp"
#include "progress_display.hpp"
#include "runtime/guarded.hpp"
#include "runtime/task_runtime.hpp"
#include "text/byte_size.hpp"
#include "text/utf8.hpp"
#include "texts/status_texts.hpp"
#include "updater/jobs.hpp"
#include "updater/state_files.hpp"

namespace qor::cli {
namespace {

namespace status = texts::status;
using updater::UpdateEvent;

void write_line(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

int fail(std::string_view text) {
    write_line(stderr, text);
    return kExitRefused;
}

bool is_final(const UpdateEvent& e) {
    return std::holds_alternative<updater::VersionChecked>(e) || std::holds_alternative<updater::UpdateFinished>(e) ||
           std::holds_alternative<updater::InstallProbed>(e) || std::holds_alternative<updater::InstallPaused>(e) ||
           std::holds_alternative<updater::InstallFinished>(e) || std::holds_alternative<updater::UpdateFailed>(e);
}

using Job = std::function<void(const updater::UpdateSender&, runtime::TaskRuntime&, std::stop_token)>;

// Runs one job on the runtime and shows its reports until its final one.
// Ctrl+C calls `on_interrupt` once (pause an install; stop anything else).
std::optional<UpdateEvent> run_job(runtime::TaskRuntime& rt, const Job& job, ProgressDisplay& display,
                                   const std::function<void()>& on_interrupt) {
    auto [tx, rx] = runtime::make_channel<UpdateEvent>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    rt.spawn([job, tx = std::move(tx), done, &rt](std::stop_token stop) {
        runtime::guarded([&] { job(tx, rt, stop); }, [&](std::string failure) { tx.send(updater::UpdateFailed{failure}); });
        done->store(true);
    });
    std::optional<UpdateEvent> final;
    std::optional<std::chrono::steady_clock::time_point> interrupted_at;
    // Bounded by the job itself: it ends with its final report, or within a
    // moment of a stop; a job dropped before it ran is not waited for.
    for (;;) {
        const bool finished =
            done->load() || (interrupted_at && std::chrono::steady_clock::now() - *interrupted_at > std::chrono::seconds(5));
        while (auto e = rx.try_recv()) {
            if (const auto* p = std::get_if<updater::Progress>(&*e)) display.show(p->status, p->fraction);
            if (const auto* p = std::get_if<updater::InstallProgress>(&*e)) display.show(p->status, p->fraction);
            if (is_final(*e)) final = std::move(*e);
        }
        if (finished) break;
        if (!interrupted_at && platform::interrupt_requested()) {
            interrupted_at = std::chrono::steady_clock::now();
            on_interrupt();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    display.finish();
    return final;
}

updater::TransferSettings transfer_settings(const CliOptions& options) {
    updater::TransferSettings transfer;
    if (options.ca_file) transfer.ca_file = *options.ca_file;
    return transfer;
}

// What the long commands run on: the task runtime, Ctrl+C noted instead of
// ending the process, and the progress display.
class ConsoleJobs {
public:
    // Nothing (after saying why) when the runtime cannot start.
    static std::unique_ptr<ConsoleJobs> start(ProgressDisplay& display) {
        auto rt = runtime::TaskRuntime::create();
        if (!rt) {
            write_line(stderr, "Failed to start the task runtime: " + rt.error());
            return nullptr;
        }
        platform::capture_interrupts();
        return std::unique_ptr<ConsoleJobs>(new ConsoleJobs(std::move(*rt), display));
    }

    // Ctrl+C stops the job.
    std::optional<UpdateEvent> run(const Job& job) {
        return run_job(*rt_, job, display_, [this] { rt_->shutdown(); });
    }
    std::optional<UpdateEvent> run(const Job& job, const std::function<void()>& on_interrupt) {
        return run_job(*rt_, job, display_, on_interrupt);
    }

private:
    ConsoleJobs(std::unique_ptr<runtime::TaskRuntime> rt, ProgressDisplay& display)
        : rt_(std::move(rt)), display_(display) {}

    std::unique_ptr<runtime::TaskRuntime> rt_;
    ProgressDisplay& display_;
};

// Shows a job's end: a finish on standard output, a failure on standard error.
int conclude(const std::optional<UpdateEvent>& final) {
    if (!final) return fail("stopped");
    if (const auto* f = std::get_if<updater::UpdateFinished>(&*final)) {
        write_line(stdout, f->status);
        return kExitOk;
    }
    if (const auto* f = std::get_if<updater::UpdateFailed>(&*final)) return fail(f->error);
    return fail("unexpected report");
}

}  // namespace

// The core-file check of `version`, run to its end.
std::optional<UpdateEvent> verify_files(ConsoleJobs& jobs, const CliContext& context, const std::string& version,
                                        const updater::TransferSettings& transfer) {
    const updater::IntegrityCheckRequest request{context.config.update_api_url, context.game_dir, version, transfer};
    return jobs.run([&](const auto& tx, auto& rt, std::stop_token stop) { updater::run_integrity_task(request, tx, rt, stop); });
}

int verify_command(const CliContext& context, const CliOptions& options, ProgressDisplay& display) {
    if (!game::game_installed(context.game_dir)) return fail(status::kNoClientInstalled);
    auto jobs = ConsoleJobs::start(display);
    if (!jobs) return kExitRefused;
    const std::string version = updater::read_client_version(context.game_dir, context.config.initial_game_version);
    return conclude(verify_files(*jobs, context, version, transfer_settings(options)));
}

int update_command(const CliContext& context, const CliOptions& options, ProgressDisplay& display) {
    if (!game::game_installed(context.game_dir)) return fail(status::kNoClientInstalled);
    auto jobs = ConsoleJobs::start(display);
    if (!jobs) return kExitRefused;
    const auto transfer = transfer_settings(options);

    display.print(status::kCheckingVersion);
    const updater::VersionCheckRequest check{context.config.update_api_url, context.config.initial_game_version,
                                             context.game_dir, transfer};
    const auto checked =
        jobs->run([&](const auto& tx, auto&, std::stop_token stop) { updater::run_version_check(check, tx, stop); });
    if (!checked) return fail("stopped");
    if (const auto* failed = std::get_if<updater::UpdateFailed>(&*checked)) return fail(failed->error);
    const auto& versions = std::get<updater::VersionChecked>(*checked);
    display.print(fmt::format(fmt::runtime(status::kInstalledVersionLine), versions.current_version,
                              versions.latest_version));

    if (versions.patches.empty()) {
        display.print(fmt::format(fmt::runtime(status::kUpToDateVerifying), versions.current_version));
        return conclude(verify_files(*jobs, context, versions.current_version, transfer));
    }
    display.print(status::kPreparingPatches);
    const updater::PatchRunRequest patch{context.config.update_api_url, context.config.client_manifest_url,
                                         context.config.cf_preferred_nodes, versions.patches, context.game_dir,
                                         transfer};
    return conclude(
        jobs->run([&](const auto& tx, auto& rt, std::stop_token stop) { updater::run_patch_update(patch, tx, rt, stop); }));
}

int install_command(const CliContext& context, const CliOptions& options, ProgressDisplay& display) {
    const auto& game = context.game_dir;
    std::error_code ec;
    const bool resuming = std::filesystem::exists(updater::install_state_path(game), ec);
    if (game::game_installed(game) && !resuming && std::filesystem::exists(updater::client_version_path(game), ec)) {
        write_line(stdout, fmt::format(fmt::runtime(status::kAlreadyInstalled),
                                       updater::read_client_version(game, context.config.initial_game_version)));
        return kExitOk;
    }
    const std::string manifest(text::trim_unicode_space(context.config.client_manifest_url));
    if (manifest.empty()) return fail(status::kManifestUnconfigured);
    auto jobs = ConsoleJobs::start(display);
    if (!jobs) return kExitRefused;
    const auto transfer = transfer_settings(options);

    const updater::InstallProbeRequest probe{manifest, context.config.cf_preferred_nodes, game, transfer};
    const auto probed =
        jobs->run([&](const auto& tx, auto& rt, std::stop_token stop) { updater::run_install_probe(probe, tx, rt, stop); });
    if (!probed) return fail("stopped");
    if (const auto* failed = std::get_if<updater::UpdateFailed>(&*probed)) return fail(failed->error);
    const auto& found = std::get<updater::InstallProbed>(*probed);
    display.print(found.bytes_on_disk == 0
                      ? fmt::format(fmt::runtime(status::kNothingOnDisk), text::byte_size_text(found.total_bytes),
                                    found.package_count, found.node_text)
                      : fmt::format(fmt::runtime(status::kResumeFound), found.packages_done, found.package_count,
                                    text::byte_size_text(found.bytes_on_disk), text::byte_size_text(found.total_bytes),
                                    found.node_text));

    // Ctrl+C pauses: the workers stop at their next check and the partial
    // files stay for the next run.
    auto pause = std::make_shared<std::atomic<bool>>(false);
    const updater::FullInstallRequest install{manifest, context.config.cf_preferred_nodes, game, pause, transfer};
    const auto final = jobs->run(
        [&](const auto& tx, auto& rt, std::stop_token stop) { updater::run_full_install(install, tx, rt, stop); }, [&] {
            pause->store(true);
            display.print(status::kPausingDownload);
        });
    if (!final) return fail("stopped");
    if (const auto* paused = std::get_if<updater::InstallPaused>(&*final)) return fail(paused->status);
    if (const auto* failed = std::get_if<updater::UpdateFailed>(&*final)) return fail(failed->error);
    if (const auto* finished = std::get_if<updater::InstallFinished>(&*final)) {
        write_line(stdout, fmt::format(fmt::runtime(status::kInstalledClient), finished->version));
        return kExitOk;
    }
    return fail("unexpected report");
}

}  // namespace qor::cli
