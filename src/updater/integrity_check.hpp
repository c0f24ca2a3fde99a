#pragma once

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>

#include "runtime/task_runtime.hpp"
#include "updater/events.hpp"
#include "updater/requests.hpp"

namespace qor::updater {

// Lower-case hex MD5 of a whole file, read in 64 KiB blocks; the read error
// otherwise. Blocking: run it on the runtime's blocking pool.
std::expected<std::string, std::string> file_md5_hex(const std::filesystem::path& path);

// Checks every core file the update service lists against its MD5, reporting
// Progress on `tx`. Best effort on the network side: when the list cannot be
// had, the check passes. The error is the first failing file's text.
std::expected<void, std::string> verify_core_files(const std::string& update_api_url,
                                                   const std::filesystem::path& game_dir,
                                                   const TransferSettings& transfer, const UpdateSender& tx,
                                                   runtime::TaskRuntime& rt, std::stop_token stop);

}  // namespace qor::updater
