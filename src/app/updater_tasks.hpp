#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/events.hpp"
#include "runtime/channel.hpp"
#include "runtime/task_runtime.hpp"

namespace qor::app {

using UpdateSender = runtime::Sender<UpdateEvent>;

// The background jobs of the updater and installer, as the window starts
// them. Each ends with exactly one final event on the update channel.
class UpdaterTasks {
public:
    virtual ~UpdaterTasks() = default;

    virtual void start_version_check(runtime::TaskRuntime& rt, std::string update_api_url,
                                     std::string initial_game_version, std::filesystem::path game_dir,
                                     UpdateSender tx) = 0;
    virtual void start_integrity_check(runtime::TaskRuntime& rt, std::string update_api_url,
                                       std::filesystem::path game_dir, std::string version, UpdateSender tx) = 0;
    virtual void start_patch_run(runtime::TaskRuntime& rt, std::string update_api_url, std::string manifest_url,
                                 std::vector<std::string> preferred_nodes, std::vector<updater::PatchItem> patches,
                                 std::filesystem::path game_dir, UpdateSender tx) = 0;
    virtual void start_install_probe(runtime::TaskRuntime& rt, std::string manifest_url,
                                     std::vector<std::string> preferred_nodes, std::filesystem::path game_dir,
                                     UpdateSender tx) = 0;
    virtual void start_full_install(runtime::TaskRuntime& rt, std::string manifest_url,
                                    std::vector<std::string> preferred_nodes, std::filesystem::path game_dir,
                                    std::shared_ptr<std::atomic<bool>> pause_flag, UpdateSender tx) = 0;
};

// Stands in while this build carries no update or install engine: every
// job ends at once with a failure that says so, so the window never shows
// a check that is not happening.
class UnavailableUpdater final : public UpdaterTasks {
public:
    static constexpr const char* kMessage = "此版本启动器未包含更新与安装组件";

    void start_version_check(runtime::TaskRuntime&, std::string, std::string, std::filesystem::path,
                             UpdateSender tx) override { fail(tx); }
    void start_integrity_check(runtime::TaskRuntime&, std::string, std::filesystem::path, std::string,
                               UpdateSender tx) override { fail(tx); }
    void start_patch_run(runtime::TaskRuntime&, std::string, std::string, std::vector<std::string>,
                         std::vector<updater::PatchItem>, std::filesystem::path, UpdateSender tx) override { fail(tx); }
    void start_install_probe(runtime::TaskRuntime&, std::string, std::vector<std::string>, std::filesystem::path,
                             UpdateSender tx) override { fail(tx); }
    void start_full_install(runtime::TaskRuntime&, std::string, std::vector<std::string>, std::filesystem::path,
                            std::shared_ptr<std::atomic<bool>>, UpdateSender tx) override { fail(tx); }

private:
    static void fail(const UpdateSender& tx) { tx.send(UpdateFailed{kMessage}); }
};

}  // namespace qor::app
