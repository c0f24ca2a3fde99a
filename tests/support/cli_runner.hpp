#pragma once

// qor-cli run as a child process in a game folder with its own application
// data, its standard input given, its output collected.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "built_programs.hpp"

extern char** environ;

namespace qor::testing {

// One copy of the program per test run: the launch record goes beside the
// executable, and that should be a folder the tests own.
inline const std::filesystem::path& cli_program() {
    static const TempDir dir;
    static const std::filesystem::path program = [] {
        const auto target = dir / "qor-cli";
        std::filesystem::copy_file(built::cli(), target);
        return target;
    }();
    return program;
}

struct CliRun {
    int status = -1;  // exit status; -1 when it did not exit normally
    int signal = 0;
    std::string out, err;
};

// The child's environment: ours, with a private application-data folder and
// none of the variables the game receives, so the record shows only what
// qor-cli set, nor a terminal width the test did not choose.
inline std::vector<std::string> child_environment(const std::filesystem::path& appdata) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        if (name == "APPDATA" || name == "NO_COLOR" || name == "GAME_SERVER_IP" || name.starts_with("QOR_") ||
            name == "COLUMNS") {
            continue;
        }
        env.emplace_back(entry);
    }
    env.push_back("APPDATA=" + appdata.string());
    env.push_back("NO_COLOR=1");
    return env;
}

class CliRunner {
public:
    CliRunner(std::filesystem::path root, std::filesystem::path game, std::filesystem::path appdata)
        : root_(std::move(root)), game_(std::move(game)), appdata_(std::move(appdata)) {}

    // Starts qor-cli in the game folder with `stdin_fd` as its standard input
    // (none when negative), and `stderr_fd` as its standard error (when not
    // negative; else a file finish() reads), `extra_env` added ("NAME=value").
    pid_t start(const std::vector<std::string>& args, int stdin_fd, int stderr_fd = -1,
                const std::vector<std::string>& extra_env = {}) const {
        const std::string program = cli_program().string();
        std::vector<std::string> argv_text = {program};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<std::string> env_text = child_environment(appdata_);
        env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> argv, envp;
        for (const auto& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
        for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const std::string out_path = (root_ / "cli.out").string();
        const std::string err_path = (root_ / "cli.err").string();
        const std::string dir = game_.string();

        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
            if (stdin_fd >= 0) {
                ::dup2(stdin_fd, STDIN_FILENO);
            } else {  // nothing to read: end of input at once
                const int none = ::open("/dev/null", O_RDONLY);
                if (none >= 0) ::dup2(none, STDIN_FILENO);
            }
            ::dup2(out, STDOUT_FILENO);
            ::dup2(stderr_fd >= 0 ? stderr_fd : err, STDERR_FILENO);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        return pid;
    }

    // Waits (at most half a minute) and checks that no secret was printed or
    // written to qor-cli's log.
    CliRun finish(pid_t pid, const std::vector<std::string>& secrets = {}) const {
        CliRun run;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ADD_FAILURE() << "qor-cli did not finish";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
        run.out = read_text(root_ / "cli.out");
        run.err = read_text(root_ / "cli.err");
        std::error_code ec;
        const auto log_file = game_ / "qor-cli.log";
        const std::string log = std::filesystem::is_regular_file(log_file, ec) ? read_text(log_file) : "";
        for (const auto& secret : secrets) {
            EXPECT_EQ(run.out.find(secret), std::string::npos) << "printed a secret: " << secret;
            EXPECT_EQ(run.err.find(secret), std::string::npos) << "printed a secret: " << secret;
            EXPECT_EQ(log.find(secret), std::string::npos) << "logged a secret: " << secret;
        }
        return run;
    }

    // Runs qor-cli with `input` as its standard input (a file, not a terminal).
    CliRun run(const std::vector<std::string>& args, std::string_view input = "",
               const std::vector<std::string>& secrets = {}) const {
        const auto input_path = root_ / "cli.in";
        write_text(input_path, input);
        const int in = ::open(input_path.c_str(), O_RDONLY | O_CLOEXEC);
        const pid_t pid = start(args, in);
        ::close(in);
        return finish(pid, secrets);
    }

private:
    std::filesystem::path root_, game_, appdata_;
};

}  // namespace qor::testing
