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
std::expected<void, std::string> run_keygen(const KeygenRequest& request);
// A publication changed without signing: its old signed answers would hide
// the change, so they go (with a warning) until it is signed again.
void drop_signatures(const std::filesystem::path& out);
// Adds the entry indexes a publication made before them lacks; how many.
std::expected<std::size_t, std::string> run_index(const IndexRequest& request);
// Reads the publication as launchers would and prints what they would
// refuse or what only costs them; true when something would be refused.
std::expected<bool, std::string> run_check(const CheckRequest& request);
// Signs the publication in `out` for the address it is served at, after
// adding the entry indexes it lacks.
std::expected<void, std::string> run_sign(const std::filesystem::path& out, const SignOptions& sign);

void print_line(std::string_view text);  // standard output
void warn(std::string_view text);        // standard error, "qor-pack: warning: "

}  // namespace qor::pack
