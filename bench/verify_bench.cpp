// Times the launcher's core-file check of a game folder against the list an
// update service publishes, and prints the seconds it took.
//   qor_verify_bench UPDATE_URL GAME_DIR [CA_FILE]
#include <chrono>
#include <cstdio>

#include "runtime/channel.hpp"
#include "runtime/task_runtime.hpp"
#include "updater/core_files.hpp"
#include "updater/report_text.hpp"

int main(int argc, char** argv) {
    using namespace qor;
    // Usage errors exit with 2; failures of the check itself exit with 1.
    if (argc < 3) {
        std::fprintf(stderr, "usage: qor_verify_bench UPDATE_URL GAME_DIR [CA_FILE]\n");
        return 2;
    }
    updater::TransferSettings transfer;
    if (argc > 3) transfer.ca_file = argv[3];
    auto rt = runtime::TaskRuntime::create();
    if (!rt) return 1;
    auto [tx, rx] = runtime::make_channel<updater::UpdateEvent>();
    std::size_t checked = 0;
    const auto start = std::chrono::steady_clock::now();
    // The check returns only when it is finished, and its progress events wait in the channel
    // until they are drained below.
    const auto verdict = updater::verify_core_files(argv[1], argv[2], transfer, updater::ProgressSender(tx), **rt, {});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    while (rx.try_recv()) ++checked;
    if (!verdict) {
        // The error is wrapped as a core-files failure and worded with the English status texts.
        std::fprintf(stderr, "%s\n", updater::failure_text(updater::failure::CoreFiles{verdict.error()},
                                                           texts::kEnglishStatus).c_str());
        return 1;
    }
    // A run counts only if it sent at least one event and its verdict is Checked. Any other
    // verdict is reported as nothing checked, not timed.
    if (checked == 0 || *verdict != updater::CoreFileList::Checked) {
        std::fprintf(stderr, "nothing was checked\n");
        return 1;
    }
    std::printf("%.3f\n", seconds);
    return 0;
}
