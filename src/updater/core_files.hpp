#pragma once

// The core-file check: the update service's list of core files, each
// checked against its MD5. The integrity check is this alone; the patch run
// and the repair end with it.

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>

#include "runtime/task_runtime.hpp"
#include "updater/reports.hpp"
#include "updater/requests.hpp"

namespace qor::updater {

// Lower-case hex MD5 of a whole regular file, read in 64 KiB blocks; the
// read error otherwise (a folder, FIFO or device is refused without
// blocking). `stop` is looked at between blocks. Blocking: run it on the
// runtime's blocking pool.
std::expected<std::string, std::string> file_md5_hex(const std::filesystem::path& path,
                                                     const runtime::StopCondition& stop = {});

// Checks every core file the update service lists against its MD5, reporting
// Progress on `progress`. Best effort on the network side: when the list cannot be
// had, nothing is checked and the result says so (Unavailable) rather than
// failing. The error is the first failing file's text; hashing ahead stops
// at the first failure and at a stop request.
std::expected<CoreFileList, failure::CoreFileProblem> verify_core_files(const std::string& update_api_url,
                                                                       const std::filesystem::path& game_dir,
                                                                       const TransferSettings& transfer,
                                                                       const ProgressSender& progress,
                                                                       runtime::TaskRuntime& rt, std::stop_token stop);

}  // namespace qor::updater
