#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace qor::testing {

struct ChildRun {
    int status = -1;  // exit status; -1 when the child did not exit normally
    std::string out, err;
};

// Runs `program` with `args` and this process's environment, standard output
// and error captured, and waits for it; a child still running after `limit`
// is killed and counts as a test failure.
ChildRun run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                   std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace qor::testing
