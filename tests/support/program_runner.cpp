/*
 * Starts a program by its exact path, sends its standard output and error to two files in a
 * temporary folder, and polls it every 5 ms until it exits or the limit passes. A child past the
 * limit is killed and reaped, and the test is marked failed. Both files are read into the result
 * before the folder is removed.
 */
#include "support/program_runner.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <thread>

#include "test_support.hpp"

extern char** environ;

namespace qor::testing {

ChildRun run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                   std::chrono::seconds limit) {
    // The capture folder lives until the function returns, so the files are read back before the
    // folder is deleted.
    const TempDir capture;
    const std::string out_path = (capture / "out").string(), err_path = (capture / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<std::string> argv_text = {program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv holds pointers into argv_text, so argv_text must outlive the posix_spawn call.
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    ChildRun run;
    pid_t pid = 0;
    // posix_spawn takes the path as given and does no PATH search. It returns an error number
    // instead of setting errno.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // On a failed start the result keeps status -1 and empty out and err.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program << ": " << spawned;
        return run;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // With WNOHANG, waitpid returns 0 while the child is still running.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << program << " did not finish within " << limit.count() << " s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child killed by SIGKILL did not exit normally, so its status stays -1.
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = read_text(capture / "out");
    run.err = read_text(capture / "err");
    return run;
}

}  // namespace qor::testing
