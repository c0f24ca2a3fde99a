#pragma once

#include "account_commands.hpp"
#include "command_line.hpp"

namespace qor::cli {

// The launcher's updater and installer on the console. Each prints its
// outcome and returns the exit status.
int update_command(const CliContext& context, const CliOptions& options);
int verify_command(const CliContext& context, const CliOptions& options);
int install_command(const CliContext& context, const CliOptions& options);

}  // namespace qor::cli
