#pragma once

// The one updater both front ends show: it owns the flow's state, starts
// every job (through its job runner, so each holds the game folder), applies
// the reports and runs the follow-ups they ask for. The window and qor-cli
// hand it requests and display what it tells them.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/channel.hpp"
#include "runtime/task_runtime.hpp"
#include "updater/problems.hpp"
#include "updater/reports.hpp"
#include "updater/steps.hpp"
#include "updater/flow.hpp"
#include "updater/job_runner.hpp"
#include "updater/requests.hpp"

namespace qor::testing {
struct UpdaterSeam;
}

namespace qor::updater {

// What the jobs read of the launcher's settings, taken anew whenever one
// starts (a settings save applies to the next job).
struct UpdaterSettings {
    std::string update_api_url;
    std::string client_manifest_url;
    std::vector<std::string> preferred_nodes;
    std::string initial_game_version;  // the installed version when the folder records none
    TransferSettings transfer;
};

// Which job a request or a follow-up started.
enum class JobKind { VersionCheck, CoreFileCheck, PatchRun, InstallProbe, FullInstall, FileCheck };

struct JobStarted {
    JobKind kind;
    bool operator==(const JobStarted&) const = default;
};

// What the updater tells its front end, in the order it happens: each report
// once it is applied (the state then is what the report left, before any
// follow-up), and each job a follow-up starts once it has started.
using UpdaterNews = std::variant<UpdateEvent, JobStarted>;

class Updater {
public:
    struct Setup {
        std::filesystem::path game_dir;
        std::shared_ptr<JobRunner> jobs = task_runtime_jobs();
        std::function<UpdaterSettings()> settings;
        // Whether the game folder holds a client, looked at by each check.
        std::function<bool(const std::filesystem::path&)> client_installed;
        // The window checks a newly installed client at once; qor-cli ends
        // its install there.
        bool check_after_install = true;
        std::function<void(const UpdaterNews&)> on_news;  // main thread, may be empty
    };

    Updater(runtime::TaskRuntime& rt, Setup setup);
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // ---- Requests (main thread); each says whether it started a job ----
    // The check of start-up and of the check buttons: the version check, or
    // without a client the install probe (and the version check beside it
    // for the newest version's name).
    bool check_for_updates();
    // The pending patches, whether forced or offered.
    bool start_patch_run();
    enum class DownloadStart { Started, Busy, NoManifestAddress };
    DownloadStart start_full_download();
    // Pausing asks the running download or repair to stop at its next look;
    // the phase changes when it reports that it has.
    bool pause_download();
    bool pause_repair();
    // The jobs qor-cli asks for alone.
    bool probe_install();
    bool verify_core_files();
    bool check_files(bool repair);

    // ---- Reports (main thread) ----
    // Applies every report that has arrived and runs what each asks for;
    // true when there was one.
    bool take_reports();
    // Applies one report as if it had arrived.
    void apply(const UpdateEvent& event);

    const UpdaterState& state() const { return state_; }
    // Jobs started that have not sent their final report.
    std::size_t jobs_in_flight() const { return in_flight_; }
    // Where the jobs report; tests deliver reports here.
    UpdateSender sender() const { return tx_; }

private:
    friend struct qor::testing::UpdaterSeam;
    using Channel = std::pair<UpdateSender, runtime::Receiver<UpdateEvent>>;
    Updater(runtime::TaskRuntime& rt, Setup setup, Channel channel);

    void start(JobKind kind, JobRequest request);
    void run(const FollowUp& follow_up);
    void tell(const UpdaterNews& news) const {
        if (setup_.on_news) setup_.on_news(news);
    }
    // Each job built from the settings of the moment.
    void start_patch_job();
    void start_core_file_job(const std::string& version);
    // The whole-client check or repair, with a fresh pause flag.
    void start_file_check(const UpdaterSettings& settings, bool repair);

    runtime::TaskRuntime& rt_;
    Setup setup_;
    UpdateSender tx_;
    runtime::Receiver<UpdateEvent> rx_;
    UpdaterState state_;
    std::size_t in_flight_ = 0;
    // Set by the player's pause; read by the running download or repair.
    std::shared_ptr<std::atomic<bool>> pause_flag_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace qor::updater
