// Updates, core-file checks and installs from the console: the launcher's own
// jobs and flow on a task runtime, their reports shown as a progress bar in
// the configured language.
#include "updater_commands.hpp"

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "archive/state_files.hpp"
#include "console_line.hpp"
#include "game/launch.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "progress_display.hpp"
#include "runtime/task_runtime.hpp"
#include "strings/utf8.hpp"
#include "texts/fill.hpp"
#include "texts/status_texts.hpp"
#include "updater/client_version.hpp"
#include "updater/flow.hpp"
#include "updater/jobs.hpp"
#include "updater/report_text.hpp"

namespace qor::cli {
namespace {

using texts::fill_in;
using updater::FinalReport;
using updater::UpdateEvent;

int fail(std::string_view text) {
    write_line(stderr, text);
    return kExitRefused;
}

// A failure, in words that end with running `command` again once its cause
// is seen to.
int fail(const updater::Failure& failure, const texts::StatusTexts& words, std::string_view command) {
    return fail(updater::failure_text(failure, words, fill_in(words.retry_run, command)));
}

// What the long commands run on: the task runtime, Ctrl+C noted instead of
// ending the process, the progress display, and the flow's state that turns
// each report into the line shown.
class ConsoleJobs {
public:
    // Nothing (after saying why) when the runtime cannot start.
    static std::unique_ptr<ConsoleJobs> start(const texts::StatusTexts& words, ProgressDisplay& display) {
        auto rt = runtime::TaskRuntime::create();
        if (!rt) {
            write_line(stderr, "Failed to start the task runtime: " + rt.error());
            return nullptr;
        }
        platform::capture_interrupts();
        return std::unique_ptr<ConsoleJobs>(new ConsoleJobs(std::move(*rt), words, display));
    }

    // Runs one job to its final report, showing its progress; Ctrl+C calls
    // `on_interrupt` once (pause an install; stop anything else). Nothing
    // when the job was stopped before it ended.
    template <typename Request>
    std::optional<FinalReport> run(updater::Job<Request> job, Request request,
                                   const std::function<void()>& on_interrupt = {},
                                   const std::function<void(const UpdateEvent&)>& on_report = {}) {
        auto [tx, rx] = runtime::make_channel<UpdateEvent>();
        updater::start_job(*rt_, job, std::move(request), std::move(tx));
        std::optional<FinalReport> final;
        std::optional<std::chrono::steady_clock::time_point> interrupted_at;
        // Bounded by the job itself: it ends with its final report, or within
        // a moment of a stop; a job dropped before it ran is not waited for.
        while (!final) {
            const bool gone = rx.senders_gone();
            while (auto e = rx.try_recv()) {
                updater::apply_report(state_, *e);
                if (const auto* f = std::get_if<FinalReport>(&*e)) {
                    final = *f;
                } else {
                    if (on_report) on_report(*e);
                    // The percentage agrees with the numbers beside it where
                    // the line has some (the window's bar spans the whole job).
                    display_.show(updater::status_line_text(state_.status, words_),
                                  updater::step_share(state_.status).value_or(state_.progress));
                }
            }
            if (final || gone) break;
            if (interrupted_at && std::chrono::steady_clock::now() - *interrupted_at > std::chrono::seconds(5)) break;
            if (!interrupted_at && platform::interrupt_requested()) {
                interrupted_at = std::chrono::steady_clock::now();
                if (on_interrupt) {
                    on_interrupt();
                } else {
                    rt_->shutdown();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        display_.finish();
        return final;
    }

    updater::UpdaterState& state() { return state_; }
    // A line above the bar: what the flow says now.
    void say(std::string_view line) { display_.print(log::escape_controls(line)); }
    void say_status() { say(updater::status_line_text(state_.status, words_)); }

private:
    ConsoleJobs(std::unique_ptr<runtime::TaskRuntime> rt, const texts::StatusTexts& words, ProgressDisplay& display)
        : rt_(std::move(rt)), words_(words), display_(display) {}

    std::unique_ptr<runtime::TaskRuntime> rt_;
    const texts::StatusTexts& words_;
    ProgressDisplay& display_;
    updater::UpdaterState state_;
};

updater::TransferSettings transfer_settings(const CliContext& context, const CliOptions& options) {
    updater::TransferSettings transfer;
    if (options.ca_file) transfer.ca_file = *options.ca_file;
    transfer.connection = context.connection;
    transfer.trust = {config::publisher_keys(context.config), archive::signature_times_path(context.game_dir),
                      config::publisher_keys_configured(context.config)};
    return transfer;
}

// Shows a job's end: a finish on standard output, a failure on standard error.
int conclude(const std::optional<FinalReport>& final, const texts::StatusTexts& words, std::string_view command) {
    if (!final) return fail(words.stopped);
    if (const auto* f = std::get_if<updater::UpdateFinished>(&*final)) {
        write_line(stdout, updater::finished_text(*f, words));
        // A check that could not run is not a passed check.
        return f->core_files == updater::CoreFileList::Checked ? kExitOk : kExitRefused;
    }
    if (const auto* f = std::get_if<updater::UpdateFailed>(&*final)) return fail(f->failure, words, command);
    return fail(words.stopped);
}

// The core-file check of `version`, run to its end.
std::optional<FinalReport> verify_files(ConsoleJobs& jobs, const CliContext& context, const std::string& version,
                                        const updater::TransferSettings& transfer) {
    return jobs.run(&updater::run_integrity_task,
                    updater::IntegrityCheckRequest{context.config.update_api_url, context.game_dir, version, transfer});
}

}  // namespace

// The whole-client check or repair of the installed client; `pause` ends it
// early with what is done kept.
updater::RepairRequest repair_request(const CliContext& context, const CliOptions& options, bool repair,
                                      std::shared_ptr<std::atomic<bool>> pause = {}) {
    return {context.config.update_api_url, std::string(strings::trim_unicode_space(context.config.client_manifest_url)),
            context.config.cf_preferred_nodes, context.game_dir, context.config.initial_game_version, repair,
            std::move(pause), transfer_settings(context, options)};
}

int verify_command(const CliContext& context, const CliOptions& options, ProgressDisplay& display) {
    const texts::StatusTexts& words = texts::console_status_texts_for(context.config.language);
    if (!game::game_installed(context.game_dir)) return fail(words.no_client_installed);
    auto jobs = ConsoleJobs::start(words, display);
    if (!jobs) return kExitRefused;
    const std::string version = updater::read_client_version(context.game_dir, context.config.initial_game_version);
    if (options.all_files) {
        if (strings::trim_unicode_space(context.config.client_manifest_url).empty()) {
            return fail(words.manifest_address_missing);
        }
        const auto checked = jobs->run(&updater::run_client_repair, repair_request(context, options, false));
        if (!checked) return fail(words.stopped);
        if (const auto* failed = std::get_if<updater::UpdateFailed>(&*checked)) {
            return fail(failed->failure, words, "qor-cli verify --all");
        }
        const auto* found = std::get_if<updater::ClientChecked>(&*checked);
        if (!found) return fail(words.stopped);
        for (const auto& file : found->damaged) {
            write_line(stdout, file.path + ": " + updater::damage_text(file.damage, words));
        }
        write_line(stdout, updater::checked_text(*found, words));
        if (!found->damaged.empty()) return kExitRefused;
    }
    return conclude(verify_files(*jobs, context, version, transfer_settings(context, options)), words,
                    "qor-cli verify");
}

int repair_command(const CliContext& context, const CliOptions& options, ProgressDisplay& display) {
    const texts::StatusTexts& words = texts::console_status_texts_for(context.config.language);
    if (!game::game_installed(context.game_dir)) return fail(words.no_client_installed);
    if (strings::trim_unicode_space(context.config.client_manifest_url).empty()) {
        return fail(words.manifest_address_missing);
    }
    auto jobs = ConsoleJobs::start(words, display);
    if (!jobs) return kExitRefused;
    // The size of the repair is said once, before its first byte is fetched.
    // Ctrl+C pauses: what is repaired stays and the next run goes on.
    bool size_said = false;
    auto pause = std::make_shared<std::atomic<bool>>(false);
    const auto final = jobs->run(&updater::run_client_repair, repair_request(context, options, true, pause),
                                 [&] {
                                     pause->store(true);
                                     jobs->say(words.pausing_repair);
                                 },
                                 [&](const UpdateEvent& event) {
                                     const auto* progress = std::get_if<updater::Progress>(&event);
                                     const auto* repairing =
                                         progress ? std::get_if<updater::step::Repairing>(&progress->step) : nullptr;
                                     if (!repairing || size_said) return;
                                     size_said = true;
                                     jobs->say(updater::step_text(progress->step, words));
                                 });
    if (!final) return fail(words.stopped);
    if (const auto* failed = std::get_if<updater::UpdateFailed>(&*final)) {
        return fail(failed->failure, words, "qor-cli repair");
    }
    if (const auto* repaired = std::get_if<updater::RepairFinished>(&*final)) {
        write_line(stdout, updater::repaired_text(*repaired, words));
        return repaired->core_files == updater::CoreFileList::Checked ? kExitOk : kExitRefused;
    }
    if (const auto* paused = std::get_if<updater::RepairPaused>(&*final)) {
        return fail(updater::repair_paused_text(*paused, words));
    }
    return fail(words.stopped);
}

int update_command(const CliContext& context, const CliOptions& options, ProgressDisplay& display) {
    const texts::StatusTexts& words = texts::console_status_texts_for(context.config.language);
    if (!game::game_installed(context.game_dir)) return fail(words.no_client_installed);
    auto jobs = ConsoleJobs::start(words, display);
    if (!jobs) return kExitRefused;
    const auto transfer = transfer_settings(context, options);
    updater::UpdaterState& state = jobs->state();

    // The window's flow, with the player's "update" standing for a click on
    // an optional update.
    const auto started = updater::begin_update_check(
        state, true, updater::read_client_version(context.game_dir, context.config.initial_game_version),
        {context.config.update_api_url, context.config.client_manifest_url});
    jobs->say_status();
    if (!started.version_check) {
        return conclude(verify_files(*jobs, context, state.current_version, transfer), words, "qor-cli update");
    }
    const auto checked = jobs->run(&updater::run_version_check,
                                   updater::VersionCheckRequest{context.config.update_api_url,
                                                                context.config.initial_game_version, context.game_dir,
                                                                transfer});
    if (!checked) return fail(words.stopped);
    if (const auto* failed = std::get_if<updater::UpdateFailed>(&*checked)) {
        return fail(failed->failure, words, "qor-cli update");
    }
    const updater::FollowUp next = updater::apply_report(state, UpdateEvent{*checked});
    jobs->say(fill_in(words.installed_version_line, texts::version_name(state.current_version, words),
                      texts::version_name(state.latest_version, words)));
    jobs->say_status();

    if (next.kind == updater::FollowUp::Kind::StartIntegrityCheck) {
        return conclude(verify_files(*jobs, context, next.version, transfer), words, "qor-cli update");
    }
    if (!updater::begin_patch_run(state)) return fail(words.stopped);
    jobs->say_status();
    return conclude(jobs->run(&updater::run_patch_update,
                              updater::PatchRunRequest{context.config.update_api_url,
                                                       context.config.client_manifest_url,
                                                       context.config.cf_preferred_nodes, state.pending_patches,
                                                       context.game_dir, transfer}),
                    words, "qor-cli update");
}

int install_command(const CliContext& context, const CliOptions& options, ProgressDisplay& display) {
    const texts::StatusTexts& words = texts::console_status_texts_for(context.config.language);
    const auto& game = context.game_dir;
    std::error_code ec;
    const bool resuming = std::filesystem::exists(archive::install_state_path(game), ec);
    if (game::game_installed(game) && !resuming && std::filesystem::exists(archive::client_version_path(game), ec)) {
        write_line(stdout, fill_in(words.already_installed,
                                updater::read_client_version(game, context.config.initial_game_version)));
        return kExitOk;
    }
    const std::string manifest(strings::trim_unicode_space(context.config.client_manifest_url));
    if (manifest.empty()) return fail(words.manifest_address_missing);
    auto jobs = ConsoleJobs::start(words, display);
    if (!jobs) return kExitRefused;
    const auto transfer = transfer_settings(context, options);
    updater::UpdaterState& state = jobs->state();

    const auto probed =
        jobs->run(&updater::run_install_probe,
                  updater::InstallProbeRequest{manifest, context.config.cf_preferred_nodes, game, transfer});
    if (!probed) return fail(words.stopped);
    if (const auto* failed = std::get_if<updater::UpdateFailed>(&*probed)) {
        return fail(failed->failure, words, "qor-cli install");
    }
    updater::apply_report(state, UpdateEvent{*probed});
    jobs->say_status();

    // Ctrl+C pauses: the workers stop at their next check and the partial
    // files stay for the next run.
    auto pause = std::make_shared<std::atomic<bool>>(false);
    updater::begin_full_download(state);
    const auto final = jobs->run(&updater::run_full_install,
                                 updater::FullInstallRequest{manifest, context.config.cf_preferred_nodes, game, pause,
                                                             transfer},
                                 [&] {
                                     pause->store(true);
                                     jobs->say(words.pausing_download);
                                 });
    if (!final) return fail(words.stopped);
    if (const auto* paused = std::get_if<updater::InstallPaused>(&*final)) {
        return fail(updater::paused_text(*paused, words));
    }
    if (const auto* failed = std::get_if<updater::UpdateFailed>(&*final)) {
        return fail(failed->failure, words, "qor-cli install");
    }
    if (const auto* finished = std::get_if<updater::InstallFinished>(&*final)) {
        write_line(stdout, fill_in(words.installed_client, finished->version));
        return kExitOk;
    }
    return fail(words.stopped);
}

}  // namespace qor::cli
