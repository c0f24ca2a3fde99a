#pragma once

#include "account_commands.hpp"
#include "command_line.hpp"
#include "progress_display.hpp"

namespace qor::cli {

// The launcher's updater and installer on the console. Each prints its
// outcome and returns the exit status; progress and the messages along the
// way go through `display`.
int update_command(const CliContext& context, const CliOptions& options, ProgressDisplay& display);
int verify_command(const CliContext& context, const CliOptions& options, ProgressDisplay& display);
int install_command(const CliContext& context, const CliOptions& options, ProgressDisplay& display);
int repair_command(const CliContext& context, const CliOptions& options, ProgressDisplay& display);

}  // namespace qor::cli
