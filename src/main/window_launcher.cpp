#include "main/window_launcher.hpp"

#include <functional>
#include <utility>
#include <vector>

#include "app/render/window_view.hpp"
#include "main/native_window.hpp"
#include "updater/job_runner.hpp"

namespace qor::native_window {

ImDrawData* LauncherFrame::lay_out(app::WindowControl& control) {
    ImGui::NewFrame();
    session_.draw(launcher_, &control);
    ImGui::Render();
    return ImGui::GetDrawData();
}

void LauncherFrame::first_frame_shown() {
    launcher_.start_held_media_work();
    if (start_held_jobs_) start_held_jobs_();
}

const app::WidgetRecord* LauncherFrame::video_card() const { return session_.widgets().find(app::kPictureCardLabel); }

namespace {

// The updater's jobs, held until the window's first frame is on screen: the
// version check's connection and its set-up need not compete with it.
class HeldJobs final : public updater::JobRunner {
public:
    explicit HeldJobs(std::shared_ptr<updater::JobRunner> jobs) : jobs_(std::move(jobs)) {}

    // Starts what was held; from now on every job starts at once.
    void start_held() {
        holding_ = false;
        for (auto& start : std::exchange(held_, {})) start();
    }

    void start(runtime::TaskRuntime& rt, updater::JobRequest request, updater::UpdateSender tx) override {
        if (!holding_) return jobs_->start(rt, std::move(request), std::move(tx));
        held_.push_back([this, &rt, request = std::move(request), tx = std::move(tx)]() mutable {
            jobs_->start(rt, std::move(request), std::move(tx));
        });
    }

private:
    std::shared_ptr<updater::JobRunner> jobs_;
    bool holding_ = true;
    std::vector<std::function<void()>> held_;
};

}  // namespace

void create_ui_context() {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigInputTextCursorBlink = false;
    app::apply_launcher_style();
}

void run_launcher(LauncherWindow& window, FrameClock::time_point started) {
    app::AppServices services = app::AppServices::for_this_process();
    services.textures = &window.textures();
    // Players and the poster's decoder wake the loop from their threads.
    services.wake = [&window] { window.wake(); };
    // Nothing that can wait competes with the first frame: the updater's
    // jobs and the pictures' work start once it is on screen.
    auto jobs = std::make_shared<HeldJobs>(services.jobs);
    services.jobs = jobs;
    std::unique_ptr<app::UiSession> session;
    services.install_fonts = [&session] {
        session = std::make_unique<app::UiSession>(
            app::FontLibrary::load(app::cjk_font_groups(), app::base_font_group()));
    };
    auto created = app::LauncherApp::create(std::move(services));
    if (!created) exit_fatally(created.error());
    std::unique_ptr<app::LauncherApp> launcher = std::move(*created);

    launcher->hold_media_work();
    LauncherFrame frame(*launcher, *session, [jobs] { jobs->start_held(); });
    window.show(&frame);
    run_frame_loop(window, frame, started);
    window.show(nullptr);
    launcher.reset();  // stops every background task
}

}  // namespace qor::native_window
