// A whole-client install with four workers under one shared download budget:
// how close the install's rate stays to the budget over ten seconds, and how
// soon it follows a change of the budget made while it runs (as a settings
// save does). Prints "steady KIB_PER_S" and "followed SECONDS"; the install
// is paused at the end.
//   qor_limit_bench MANIFEST_URL GAME_DIR LIMIT_KIB CHANGED_KIB
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "network/rate_limit.hpp"
#include "runtime/channel.hpp"
#include "runtime/task_runtime.hpp"
#include "updater/reports.hpp"
#include "updater/jobs.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
    double at;  // seconds since the first byte
    std::uint64_t bytes;
};

// Bytes a second between the samples nearest to `from` and `to`.
double rate_between(const std::vector<Sample>& samples, double from, double to) {
    const Sample* a = nullptr;
    const Sample* b = nullptr;
    for (const auto& s : samples) {
        if (!a && s.at >= from) a = &s;
        if (s.at <= to) b = &s;
    }
    if (!a || !b || b->at <= a->at) return 0;
    return static_cast<double>(b->bytes - a->bytes) / (b->at - a->at);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace qor;
    if (argc != 5) {
        std::fprintf(stderr, "usage: qor_limit_bench MANIFEST_URL GAME_DIR LIMIT_KIB CHANGED_KIB\n");
        return 2;
    }
    const double limit = std::atof(argv[3]) * 1024;
    const double changed = std::atof(argv[4]) * 1024;
    constexpr double kWarmUp = 1.0, kSteady = 10.0, kAfterChange = 4.0;

    auto rt = runtime::TaskRuntime::create();
    if (!rt) return 1;
    auto budget = std::make_shared<network::RateLimit>(static_cast<std::uint64_t>(limit));
    updater::FullInstallRequest request;
    request.manifest_url = argv[1];
    request.game_dir = argv[2];
    request.pause_flag = std::make_shared<std::atomic<bool>>(false);
    request.transfer.timings.progress_interval = std::chrono::milliseconds(50);
    request.transfer.connection.rate_limit = budget;
    request.transfer.connection.proxy.mode = config::ProxySetting::Mode::Direct;

    auto [tx, rx] = runtime::make_channel<updater::UpdateEvent>();
    std::optional<updater::JobEnd> end;
    std::thread job([&, tx = std::move(tx)] {
        end = updater::run_full_install(request, updater::ProgressSender(tx), **rt, {});
    });

    std::vector<Sample> samples;
    std::optional<Clock::time_point> first_byte;
    bool changed_yet = false;
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < deadline) {
        while (auto event = rx.try_recv()) {
            const auto* progress = std::get_if<updater::InstallProgress>(&*event);
            if (!progress || progress->bytes_done == 0) continue;
            const auto now = Clock::now();
            if (!first_byte) first_byte = now;
            samples.push_back({std::chrono::duration<double>(now - *first_byte).count(), progress->bytes_done});
        }
        const double at = first_byte ? std::chrono::duration<double>(Clock::now() - *first_byte).count() : 0;
        if (!changed_yet && at >= kWarmUp + kSteady) {
            budget->set_bytes_per_second(static_cast<std::uint64_t>(changed));
            changed_yet = true;
        }
        if (at >= kWarmUp + kSteady + kAfterChange || end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    request.pause_flag->store(true);
    job.join();

    const double steady = rate_between(samples, kWarmUp, kWarmUp + kSteady);
    // The first moment from which a whole second runs at the new budget (within 10 %).
    double followed = -1;
    const double change_at = kWarmUp + kSteady;
    for (double t = change_at; t + 1.0 <= change_at + kAfterChange; t += 0.05) {
        const double r = rate_between(samples, t, t + 1.0);
        if (r >= changed * 0.9 && r <= changed * 1.1) {
            followed = t - change_at;
            break;
        }
    }
    if (steady <= 0) {
        std::fprintf(stderr, "the install did not run long enough (a larger client is needed)\n");
        return 1;
    }
    std::printf("steady %.1f\nfollowed %.2f\n", steady / 1024, followed);
    return 0;
}
