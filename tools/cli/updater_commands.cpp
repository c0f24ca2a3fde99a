// Updates, core-file checks and installs from the console: the launcher's own
// updater on a task runtime, its reports shown as a progress bar in the
// configured language.
#include "updater_commands.hpp"

#include <cstdio>
#include <filesystem>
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
#include "updater/report_text.hpp"
#include "updater/updater.hpp"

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

updater::UpdaterSettings updater_settings(const CliContext& context, const CliOptions& options) {
    updater::TransferSettings transfer;
    if (options.ca_file) transfer.ca_file = *options.ca_file;
    transfer.connection = context.connection;
    transfer.trust = {config::publisher_keys(context.config), archive::signature_times_path(context.game_dir),
                      config::publisher_keys_configured(context.config)};
    return {.update_api_url = context.config.update_api_url,
            .client_manifest_url = context.config.client_manifest_url,
            .preferred_nodes = context.config.cf_preferred_nodes,
            .initial_game_version = context.config.initial_game_version,
            .transfer = std::move(transfer)};
}

// What the long commands run on: the task runtime, Ctrl+C noted instead of
// ending the process, the progress display, and the launcher's updater,
// whose reports become the lines shown.
class ConsoleUpdater {
public:
    // Nothing (after saying why) when the runtime cannot start.
    static std::unique_ptr<ConsoleUpdater> start(const CliContext& context, const CliOptions& options,
                                                 const texts::StatusTexts& words, ProgressDisplay& display) {
        auto rt = runtime::TaskRuntime::create();
        if (!rt) {
            write_line(stderr, "Failed to start the task runtime: " + rt.error());
            return nullptr;
        }
        platform::capture_interrupts();
        return std::unique_ptr<ConsoleUpdater>(
            new ConsoleUpdater(std::move(*rt), updater_settings(context, options), context.game_dir, words, display));
    }

    updater::Updater& updater() { return *updater_; }
    const updater::UpdaterState& state() const { return updater_->state(); }

    // What a command adds to the display: called for every report and
    // every job started, after the updater applied it.
    std::function<void(const updater::UpdaterNews&)> on_news;

    // Waits until every job the updater started has ended, showing their
    // progress; Ctrl+C calls `on_interrupt` once (pause an install or a
    // repair; stop anything else). The last final report, nothing when the
    // jobs were stopped before they sent one.
    std::optional<FinalReport> wait(const std::function<void()>& on_interrupt = {}) {
        final_.reset();
        std::optional<std::chrono::steady_clock::time_point> interrupted_at;
        // Bounded by the jobs themselves: each ends with its final report, or
        // within a moment of a stop; one dropped before it ran is waited for
        // five seconds at most.
        while (true) {
            updater_->take_reports();
            if (updater_->jobs_in_flight() == 0) break;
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
        return final_;
    }

    // A line above the bar: what the flow says now.
    void say(std::string_view line) { display_.print(log::escape_controls(line)); }
    void say_status() { say(updater::status_line_text(state().status, words_)); }

private:
    ConsoleUpdater(std::unique_ptr<runtime::TaskRuntime> rt, updater::UpdaterSettings settings,
                   std::filesystem::path game_dir, const texts::StatusTexts& words, ProgressDisplay& display)
        : rt_(std::move(rt)), words_(words), display_(display) {
        updater_ = std::make_unique<updater::Updater>(
            *rt_, updater::Updater::Setup{
                      .game_dir = std::move(game_dir),
                      .jobs = updater::task_runtime_jobs(),
                      .settings = [settings = std::move(settings)] { return settings; },
                      .client_installed = [](const std::filesystem::path& dir) { return game::game_installed(dir); },
                      // The install command ends with the client installed.
                      .check_after_install = false,
                      .on_news = [this](const updater::UpdaterNews& news) { show(news); }});
    }

    void show(const updater::UpdaterNews& news) {
        const auto* event = std::get_if<UpdateEvent>(&news);
        if (const auto* f = event ? std::get_if<FinalReport>(event) : nullptr) {
            final_ = *f;
            display_.finish();
        } else if (event) {
            if (on_news) on_news(news);
            // The percentage agrees with the numbers beside it where the
            // line has some (the window's bar spans the whole job).
            display_.show(updater::status_line_text(state().status, words_),
                          updater::step_share(state().status).value_or(state().progress));
            return;
        }
        if (on_news) on_news(news);
    }

    std::unique_ptr<runtime::TaskRuntime> rt_;
    const texts::StatusTexts& words_;
    ProgressDisplay& display_;
    std::optional<FinalReport> final_;
    std::unique_ptr<updater::Updater> updater_;
};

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

// The core-file check of the installed version, run to its end.
std::optional<FinalReport> verify_files(ConsoleUpdater& console) {
    if (!console.updater().verify_core_files()) return std::nullopt;
    return console.wait();
}

}  // namespace

int verify_command(const CliContext& context, const CliOptions& options, ProgressDisplay& display) {
    const texts::StatusTexts& words = texts::console_status_texts_for(context.config.language);
    if (!game::game_installed(context.game_dir)) return fail(words.no_client_installed);
    auto console = ConsoleUpdater::start(context, options, words, display);
    if (!console) return kExitRefused;
    if (options.all_files) {
        if (strings::trim_unicode_space(context.config.client_manifest_url).empty()) {
            return fail(words.manifest_address_missing);
        }
        console->updater().check_files(false);
        const auto checked = console->wait();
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
    return conclude(verify_files(*console), words, "qor-cli verify");
}

int repair_command(const CliContext& context, const CliOptions& options, ProgressDisplay& display) {
    const texts::StatusTexts& words = texts::console_status_texts_for(context.config.language);
    if (!game::game_installed(context.game_dir)) return fail(words.no_client_installed);
    if (strings::trim_unicode_space(context.config.client_manifest_url).empty()) {
        return fail(words.manifest_address_missing);
    }
    auto console = ConsoleUpdater::start(context, options, words, display);
    if (!console) return kExitRefused;
    // The size of the repair is said once, before its first byte is fetched.
    // Ctrl+C pauses: what is repaired stays and the next run goes on.
    bool size_said = false;
    console->on_news = [&](const updater::UpdaterNews& news) {
        const auto* event = std::get_if<UpdateEvent>(&news);
        const auto* progress = event ? std::get_if<updater::Progress>(event) : nullptr;
        const auto* repairing = progress ? std::get_if<updater::step::Repairing>(&progress->step) : nullptr;
        if (!repairing || size_said) return;
        size_said = true;
        console->say(updater::step_text(progress->step, words));
    };
    console->updater().check_files(true);
    const auto final = console->wait([&] {
        console->updater().pause_repair();
        console->say(words.pausing_repair);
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
    auto console = ConsoleUpdater::start(context, options, words, display);
    if (!console) return kExitRefused;
    const updater::UpdaterState& state = console->state();

    // The window's flow, run by the same updater: what it found is said
    // once the version check ends, and each patch run as it starts.
    console->on_news = [&](const updater::UpdaterNews& news) {
        if (const auto* started = std::get_if<updater::JobStarted>(&news)) {
            if (started->kind == updater::JobKind::PatchRun) console->say_status();
            return;
        }
        const auto* final = std::get_if<FinalReport>(&std::get<UpdateEvent>(news));
        if (!final || !std::holds_alternative<updater::VersionChecked>(*final)) return;
        console->say(fill_in(words.installed_version_line, texts::version_name(state.current_version, words),
                             texts::version_name(state.latest_version, words)));
        console->say_status();
    };
    const bool checking = console->updater().check_for_updates();
    console->say_status();
    if (!checking) return conclude(verify_files(*console), words, "qor-cli update");
    auto final = console->wait();
    // The player's "update" stands for a click on an optional update.
    if (final && std::holds_alternative<updater::VersionChecked>(*final)) {
        if (!console->updater().start_patch_run()) return fail(words.stopped);
        final = console->wait();
    }
    return conclude(final, words, "qor-cli update");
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
    auto console = ConsoleUpdater::start(context, options, words, display);
    if (!console) return kExitRefused;

    console->updater().probe_install();
    const auto probed = console->wait();
    if (!probed) return fail(words.stopped);
    if (const auto* failed = std::get_if<updater::UpdateFailed>(&*probed)) {
        return fail(failed->failure, words, "qor-cli install");
    }
    if (!std::holds_alternative<updater::InstallProbed>(*probed)) return fail(words.stopped);
    console->say_status();

    // Ctrl+C pauses: the workers stop at their next check and the partial
    // files stay for the next run.
    console->updater().start_full_download();
    const auto final = console->wait([&] {
        console->updater().pause_download();
        console->say(words.pausing_download);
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
