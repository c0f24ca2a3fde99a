#pragma once

#include <cstdio>
#include <expected>
#include <string>
#include <string_view>

#include "command_line.hpp"

namespace qor::pack {

// Each command prints what it did on standard output and warnings on
// standard error; the error it returns is printed by main.
std::expected<void, std::string> run_patch(const PatchRequest& request);
std::expected<void, std::string> run_integrity(const IntegrityRequest& request);
std::expected<void, std::string> run_client(const ClientRequest& request);

void print_line(std::string_view text);  // standard output
void warn(std::string_view text);        // standard error, "qor-pack: warning: "

}  // namespace qor::pack
