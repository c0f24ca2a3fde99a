// The launcher executable itself: its start line, colours and the exit
// status when no window can be opened.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "test_support.hpp"
#include "built_programs.hpp"

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs the launcher in `dir` with `env` as its whole environment.
Outcome run_launcher(const std::filesystem::path& dir, std::vector<std::string> env) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(qor::testing::built::launcher()), nullptr};
        execve(qor::testing::built::launcher(), argv, envp.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    Outcome o;
    const auto drain = [](int fd, std::string& into) {
        std::array<char, 4096> buf;
        for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) into.append(buf.data(), static_cast<std::size_t>(n));
        close(fd);
    };
    drain(out_pipe[0], o.out);
    drain(err_pipe[0], o.err);
    int status = 0;
    waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

}  // namespace

TEST(LauncherProcess, WithoutADisplayItReportsTheToolkitFailureAndExitsOne) {
    struct Case {
        std::string name;
        std::vector<std::string> extra_env;
        bool colour;
    } cases[] = {
        {"NO_COLOR set", {"NO_COLOR=1"}, false},
        {"NO_COLOR empty", {"NO_COLOR="}, true},
        {"NO_COLOR unset", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qor::testing::TempDir dir;
        std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + dir.path().string(),
                                     "APPDATA=" + (dir / "appdata").string()};
        env.insert(env.end(), c.extra_env.begin(), c.extra_env.end());
        const Outcome o = run_launcher(dir.path(), env);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_TRUE(o.err.starts_with("Error: Failed to run application: ")) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_NE(o.out.find("INFO"), std::string::npos);
        EXPECT_NE(o.out.find("QOR Launcher starting..."), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find('\x1b') != std::string::npos, c.colour) << o.out;
    }
}
