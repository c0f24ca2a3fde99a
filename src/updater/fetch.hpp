#pragma once

// One checked download, as every job brings an archive home (a package of
// the install, a patch or its delta, an archive a repair fetches whole):
// through the routes of a RouteSource (updater/content_routes.hpp), into a
// file (continuing a part file where asked), never past its size, checked
// against its SHA-256 as the bytes arrive, with the waits of a package (an
// answer must begin, the body keep coming), the shared download budget of its
// client, and as many attempts as asked. It ends with the file, a stop, or
// the failure that names what it fetched and why (failure::Download).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "network/http_client.hpp"
#include "runtime/stop_condition.hpp"
#include "runtime/task_runtime.hpp"
#include "updater/content_routes.hpp"
#include "updater/problems.hpp"
#include "updater/requests.hpp"

namespace qor::updater {

// The bound of an archive whose size is not published.
inline constexpr std::uint64_t kMaxUnsizedArchiveBytes = 4ull << 30;

// One checked download: what it brings, where to, and what the bytes must be.
struct FetchOrder {
    failure::Subject subject;  // what it fetches, as its failure and the log name it
    std::string url;
    std::filesystem::path path;  // where the bytes go
    // The body is never let past this many bytes (the whole file's, with
    // the bytes a part file kept).
    std::uint64_t cap = kMaxUnsizedArchiveBytes;
    // The file must come to exactly this size (the published one); none:
    // whatever the answer brings up to `cap`.
    std::optional<std::uint64_t> exact_size;
    std::optional<std::string> sha256;  // hexadecimal, any letter case
    // A part file: what `path` holds is continued with a Range request and
    // kept when the download stops or fails (it is started over when the
    // host answers with the whole body). Otherwise the file is written
    // afresh and any failure or stop leaves none behind.
    bool resume = false;
    int attempts = 1;
};

struct FetchProgress {
    // After each chunk is stored: its bytes, and the length the answer
    // declared (none when it declared none).
    std::function<void(std::size_t bytes, std::optional<std::uint64_t> declared)> stored;
    // Bytes reported before that are gone: a part file started over or deleted.
    std::function<void(std::uint64_t bytes)> dropped;
};

// How a download ended when it did not bring its file: the failure, or
// nothing when a stop request (or a pause) ended it.
using FetchFailure = std::optional<failure::Download>;

// Brings `order.url` into `order.path`. Between attempts it waits as a
// package does after the same failure (none after a digest or size refusal,
// whose bytes go); a file that cannot be created and a hashing job that
// crashed end it at once. Each failed attempt is logged with the library's
// own words. The blocking pool of `rt` hashes the bytes a part file kept.
std::expected<void, FetchFailure> fetch_to_file(const FetchOrder& order, RouteSource& routes,
                                                const DownloadTimings& timings, const FetchProgress& progress,
                                                runtime::TaskRuntime& rt, const runtime::StopCondition& stop);

// The problem of a failed request on `route`: an answer outside 2xx, the
// wait it outlasted, or how far its body came.
failure::DownloadProblem transfer_problem(const network::HttpError& error, const Route& route);

}  // namespace qor::updater
