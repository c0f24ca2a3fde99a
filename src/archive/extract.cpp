#include "archive/extract.hpp"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "archive/archive_path.hpp"
#include "archive/state_files.hpp"
#include "fs/atomic_write.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "strings/utf8.hpp"

namespace qor::archive {
namespace {

// Measured with bench/extract_bench.sh --sweep: 8 KiB to 1 MiB lie within a
// few per cent of each other (the reader inflates 8 KiB of input at a time
// whatever we ask for); 64 and 256 KiB came out fastest with two workers.
constexpr std::size_t kDefaultCopyBuffer = 64 * 1024;
// A second worker pays for its own archive handle and thread; on archives of
// a few megabytes that is about what it saves.
constexpr std::uint64_t kParallelMinimumBytes = 4 * 1024 * 1024;

ArchiveError illegal_path(std::string_view name) { return {ArchiveError::Kind::IllegalPath, std::string(name)}; }
ArchiveError stopped() { return {ArchiveError::Kind::Stopped, {}}; }
ArchiveError other(std::string text) { return {ArchiveError::Kind::Other, std::move(text)}; }

ArchiveError path_error(const std::filesystem::path& path, std::string_view text) {
    return other(fmt::format("{}: {}", fs::display(path), text));
}

std::string zip_code_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using EntryStream = std::unique_ptr<zip_file_t, EntryCloser>;

std::expected<Archive, ArchiveError> open_archive(const std::filesystem::path& path) {
    int code = 0;
    // libzip takes UTF-8 names on every system.
    zip_t* archive = zip_open(fs::display(path).c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) return std::unexpected(path_error(path, zip_code_text(code)));
    return Archive(archive);
}

// One file entry, checked and mapped before anything is written.
struct PlannedEntry {
    zip_uint64_t index = 0;
    std::string name;  // as the reader decoded it
    std::filesystem::path relative, target, temp;
    std::uint64_t size = 0;  // declared uncompressed size
    bool executable = false;  // recorded with an execute bit: a program for this system
    // Entries sharing a target or temporary file (case folded, as Windows
    // compares names) must not be written at the same time.
    std::string target_key, temp_key;
};

struct ExtractionPlan {
    std::vector<PlannedEntry> entries;
    std::uint64_t total_size = 0;
    // The first refused entry; entries after it are not planned.
    std::optional<ArchiveError> refusal;
};

std::string fold_case(const std::filesystem::path& path) { return strings::to_lower_ascii(fs::display(path)); }

}  // namespace

// Files of the player and of the launcher itself at the top of the game
// folder: an archive never replaces them (the player's server, key and
// choices; the launcher's record of what is installed).
bool kept_from_archives(const std::filesystem::path& relative) {
    if (relative.has_parent_path()) return false;
    const std::string name = fold_case(relative);
    if (name == "config.toml" || name == ".qor-client-version" || name.starts_with(".qor-install-state.json") ||
        name.starts_with(".qor-signature-times.json") || name == ".qor-folder.lock") {
        return true;
    }
    if (name.starts_with(".qor-pkg-") && name.ends_with(".zip.part")) return true;
    return name.starts_with(".qor-patch-") && (name.ends_with(".zip.tmp") || name.ends_with(".delta.tmp"));
}

namespace {

bool is_symbolic_link_entry(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    constexpr zip_uint32_t kTypeMask = 0170000, kSymbolicLink = 0120000;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & kTypeMask) == kSymbolicLink;
}

// Unix-made archives keep each file's mode; any execute bit marks a program
// (a native game client, a helper script) that must stay startable.
bool is_executable_entry(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0111) != 0;
}

ExtractionPlan plan_extraction(zip_t* archive, const std::filesystem::path& destination) {
    ExtractionPlan plan;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw_name = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
        if (raw_name == nullptr) {
            plan.refusal = other(zip_strerror(archive));
            break;
        }
        const std::string name = raw_name;
        if (name.ends_with('/') || name.ends_with('\\')) continue;  // folders are made on demand
        auto relative = safe_archive_path(name);
        if (!relative) {
            plan.refusal = relative.error();
            break;
        }
        if (is_symbolic_link_entry(archive, index)) {
            plan.refusal = illegal_path(name);
            break;
        }
        if (kept_from_archives(*relative)) {
            log::warn(log::target::kHandlers, "Archive entry {} left out: the game folder's own file is kept", name);
            continue;
        }
        zip_stat_t stat;
        if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
            plan.refusal = other(fmt::format("{}: {}", name, zip_strerror(archive)));
            break;
        }
        PlannedEntry entry;
        entry.index = index;
        entry.name = name;
        entry.relative = std::move(*relative);
        entry.target = destination / entry.relative;
        entry.temp = extraction_temp_path(entry.target);
        entry.size = stat.size;
        entry.executable = is_executable_entry(archive, index);
        entry.target_key = fold_case(entry.relative);
        entry.temp_key = fold_case(extraction_temp_path(entry.relative));
        plan.total_size += entry.size;
        plan.entries.push_back(std::move(entry));
    }
    return plan;
}

bool is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
    return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

// Folders on the way to targets, each checked once: an existing symbolic link
// among them may lead elsewhere inside the game folder, never out of it.
class FolderCheck {
public:
    FolderCheck(const std::filesystem::path& destination, const std::filesystem::path& real_root)
        : destination_(destination), real_root_(real_root) {}

    bool stays_inside(const std::filesystem::path& relative_folder) {
        if (relative_folder.empty() || checked_.contains(relative_folder.native())) return true;
        std::filesystem::path walked = destination_;
        for (const auto& part : relative_folder) {
            walked /= part;
            std::error_code ec;
            const auto status = std::filesystem::symlink_status(walked, ec);
            if (ec || !std::filesystem::exists(status)) break;  // the rest is created here, as plain folders
            if (std::filesystem::is_symlink(status) && !leads_inside(walked)) return false;
        }
        checked_.insert(relative_folder.native());
        return true;
    }

    // Creates the folder of a target, once for all the entries it holds.
    std::expected<void, ArchiveError> make(const std::filesystem::path& folder) {
        if (folder.empty() || made_.contains(folder.native())) return {};
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return std::unexpected(path_error(folder, fs::io_error_text(ec)));
        made_.insert(folder.native());
        return {};
    }

    bool leads_inside(const std::filesystem::path& link) const {
        std::error_code ec;
        const auto resolved = std::filesystem::weakly_canonical(link, ec);
        return !ec && is_within(resolved, real_root_);
    }

private:
    const std::filesystem::path& destination_;
    const std::filesystem::path& real_root_;
    std::unordered_set<std::filesystem::path::string_type> checked_;
    std::unordered_set<std::filesystem::path::string_type> made_;
};

// The files (targets and temporaries) of every extraction running in this
// process. Packages of one install unpack at the same time; two that hold
// the same file take turns, so a finished file always holds one entry's
// bytes whole. An extraction takes all its names at once or none, so two
// can never wait on each other.
class TargetClaims {
public:
    static TargetClaims& instance() {
        static TargetClaims claims;
        return claims;
    }

    // Waits until none of `keys` is held by another extraction, then holds
    // them all; false when `stop` turns true first.
    bool claim(const std::vector<std::string>& keys, const runtime::StopCondition& stop) {
        std::unique_lock lock(mutex_);
        // Bounded by the holders, each of which writes one file and lets go.
        while (std::any_of(keys.begin(), keys.end(), [&](const std::string& key) { return held_.contains(key); })) {
            if (stop.stop_requested()) return false;
            released_.wait_for(lock, std::chrono::milliseconds(50));
        }
        held_.insert(keys.begin(), keys.end());
        return true;
    }

    void release(const std::vector<std::string>& keys) {
        {
            std::lock_guard lock(mutex_);
            for (const auto& key : keys) held_.erase(key);
        }
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::unordered_set<std::string> held_;
};

// Lets whoever may read the file also run it, so the creation mask still
// decides who that is.
std::expected<void, ArchiveError> mark_executable(const std::filesystem::path& path) {
    using std::filesystem::perms;
    std::error_code ec;
    const perms now = std::filesystem::status(path, ec).permissions();
    if (ec) return std::unexpected(path_error(path, fs::io_error_text(ec)));
    perms add = perms::none;
    if ((now & perms::owner_read) != perms::none) add |= perms::owner_exec;
    if ((now & perms::group_read) != perms::none) add |= perms::group_exec;
    if ((now & perms::others_read) != perms::none) add |= perms::others_exec;
    std::filesystem::permissions(path, add, std::filesystem::perm_options::add, ec);
    if (ec) return std::unexpected(path_error(path, fs::io_error_text(ec)));
    return {};
}

// Streams one entry into the open `file` at `path`; `path` is removed when
// this fails.
std::expected<void, ArchiveError> write_entry(zip_t* archive, const PlannedEntry& entry, platform::FileWriter file,
                                              const std::filesystem::path& path, std::string& buffer,
                                              const runtime::StopCondition& stop) {
    const auto fail = [&](ArchiveError error) {
        (void)file.close();
        fs::remove_quietly(path);
        return std::unexpected(std::move(error));
    };
    EntryStream stream(zip_fopen_index(archive, entry.index, 0));
    if (!stream) return fail(other(fmt::format("{}: {}", entry.name, zip_strerror(archive))));
    std::uint64_t written = 0;
    for (;;) {
        if (stop.stop_requested()) return fail(stopped());
        const zip_int64_t n = zip_fread(stream.get(), buffer.data(), buffer.size());
        if (n < 0) return fail(other(fmt::format("{}: {}", entry.name, zip_file_strerror(stream.get()))));
        if (n == 0) break;
        // Checked before writing, so an archive lying about sizes cannot fill the disk.
        if (written + static_cast<std::uint64_t>(n) > entry.size) {
            return fail(other(fmt::format("{}: {} (more data than the declared {} bytes)", entry.name,
                                          zip_code_text(ZIP_ER_INCONS), entry.size)));
        }
        written += static_cast<std::uint64_t>(n);
        if (auto ok = file.write(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !ok) {
            return fail(path_error(path, ok.error()));
        }
    }
    if (written != entry.size) {
        return fail(other(fmt::format("{}: {} (less data than the declared {} bytes)", entry.name,
                                      zip_code_text(ZIP_ER_INCONS), entry.size)));
    }
    if (const int code = zip_fclose(stream.release()); code != 0) {
        return fail(other(fmt::format("{}: {}", entry.name, zip_code_text(code))));
    }
    if (auto closed = file.close(); !closed) {
        fs::remove_quietly(path);
        return std::unexpected(path_error(path, closed.error()));
    }
    if (entry.executable) {
        if (auto marked = mark_executable(path); !marked) {
            fs::remove_quietly(path);
            return marked;
        }
    }
    return {};
}

// Streams one entry into its temporary file; the temporary file is removed
// when this fails.
std::expected<void, ArchiveError> write_temporary(zip_t* archive, const PlannedEntry& entry, std::string& buffer,
                                                 const runtime::StopCondition& stop) {
    // A leftover temporary file goes first: writing through it would follow
    // a link planted under that name, or fail on a read-only one.
    fs::remove_quietly(entry.temp);
    auto file = platform::FileWriter::create(entry.temp);
    if (!file) return std::unexpected(path_error(entry.temp, file.error()));
    return write_entry(archive, entry, std::move(*file), entry.temp, buffer, stop);
}

// How one entry ended: written, failed, or left out because an earlier
// entry of the archive failed first.
enum class EntryEnd { Written, LeftOut };

std::expected<EntryEnd, ArchiveError> extract_entry(zip_t* archive, const PlannedEntry& entry, FolderCheck& folders,
                                                   std::string& buffer, const ExtractionTuning& tuning,
                                                   const std::function<bool()>& wait_for_turn) {
    const runtime::StopCondition& stop = tuning.stop;
    const auto relative_folder = entry.relative.parent_path();
    if (!folders.stays_inside(relative_folder)) return std::unexpected(illegal_path(entry.name));
    if (auto made = folders.make(entry.target.parent_path()); !made) return std::unexpected(made.error());
    if (tuning.fresh_install) {
        // A name nothing has yet is written in place; one that exists (a
        // file of an earlier, killed run; anything else) goes the usual way.
        auto file = platform::FileWriter::create_new(entry.target);
        if (!file) return std::unexpected(path_error(entry.target, file.error()));
        if (*file) {
            if (auto written = write_entry(archive, entry, std::move(**file), entry.target, buffer, stop); !written) {
                return std::unexpected(written.error());
            }
            return EntryEnd::Written;
        }
    }
    if (auto written = write_temporary(archive, entry, buffer, stop); !written) return std::unexpected(written.error());
    // Files land in the archive's order: nothing after a failed entry is put in place.
    if (!wait_for_turn()) {
        fs::remove_quietly(entry.temp);
        return EntryEnd::LeftOut;
    }
    if (platform::replace_file(entry.temp, entry.target)) return EntryEnd::Written;

    // The move can fail where a copy works (a scanner holding the target).
    // Copying follows a symbolic link at the target, so that one must stay inside.
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(entry.target, ec)) &&
        !folders.leads_inside(entry.target)) {
        return std::unexpected(illegal_path(entry.name));
    }
    if (auto copied = platform::copy_file_over(entry.temp, entry.target); !copied) {
        return std::unexpected(path_error(entry.target, copied.error()));
    }
    fs::remove_quietly(entry.temp);
    return EntryEnd::Written;
}

// Hands entries to workers in directory order and keeps the failure that
// comes first in that order. Every entry before a failed one has been handed
// out by then, so its own failure, if any, still wins.
class EntryQueue {
public:
    explicit EntryQueue(const std::vector<PlannedEntry>& entries) : entries_(entries) {}

    std::optional<std::size_t> claim() {
        std::unique_lock lock(mutex_);
        if (stopped_ || next_ >= entries_.size()) return std::nullopt;
        const std::size_t position = next_++;
        const PlannedEntry& entry = entries_[position];
        // Entries sharing a name run in directory order: this one waits for
        // the running ones and for an earlier one still waiting to start.
        waiting_.push_back(position);
        released_.wait(lock, [&] {
            return !in_use(entry.target_key) && !in_use(entry.temp_key) && !earlier_waiting_shares_a_name(position);
        });
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), position));
        released_.notify_all();
        // An earlier entry failed while this one waited: it need not be written.
        if (failure_ && failure_->first < position) return std::nullopt;
        busy_.push_back(entry.target_key);
        busy_.push_back(entry.temp_key);
        return position;
    }

    // Waits until every entry before `position` is in place; false when one
    // of them failed instead.
    bool wait_for_turn(std::size_t position) {
        std::unique_lock lock(mutex_);
        // Bounded by the earlier entries, each written or failed by its worker.
        released_.wait(lock, [&] { return in_place_ >= position || (failure_ && failure_->first < position); });
        return in_place_ >= position;
    }

    void finish(std::size_t position, std::expected<void, ArchiveError> outcome) {
        std::lock_guard lock(mutex_);
        const PlannedEntry& entry = entries_[position];
        for (const auto* key : {&entry.target_key, &entry.temp_key}) {
            busy_.erase(std::find(busy_.begin(), busy_.end(), *key));
        }
        if (!outcome) {
            stopped_ = true;
            if (!failure_ || failure_->first > position) failure_.emplace(position, std::move(outcome.error()));
        } else {
            done_.insert(position);
            while (done_.contains(in_place_)) ++in_place_;
        }
        released_.notify_all();
    }

    std::optional<ArchiveError> failure() const {
        std::lock_guard lock(mutex_);
        if (!failure_) return std::nullopt;
        return failure_->second;
    }

private:
    bool in_use(const std::string& key) const { return std::find(busy_.begin(), busy_.end(), key) != busy_.end(); }

    bool earlier_waiting_shares_a_name(std::size_t position) const {
        const PlannedEntry& entry = entries_[position];
        return std::any_of(waiting_.begin(), waiting_.end(), [&](std::size_t other) {
            if (other >= position) return false;
            const PlannedEntry& earlier = entries_[other];
            for (const auto* mine : {&entry.target_key, &entry.temp_key}) {
                if (*mine == earlier.target_key || *mine == earlier.temp_key) return true;
            }
            return false;
        });
    }

    const std::vector<PlannedEntry>& entries_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::size_t next_ = 0;
    bool stopped_ = false;
    std::vector<std::string> busy_;
    std::vector<std::size_t> waiting_;  // claimed, not started yet
    std::set<std::size_t> done_;         // in place, in any order
    std::size_t in_place_ = 0;           // every entry before this one is in place
    std::optional<std::pair<std::size_t, ArchiveError>> failure_;
};

void run_worker(zip_t* archive, const std::vector<PlannedEntry>& entries, EntryQueue& queue,
                const std::filesystem::path& destination, const std::filesystem::path& real_root,
                std::size_t buffer_size, const ExtractionTuning& tuning) {
    FolderCheck folders(destination, real_root);
    std::string buffer(buffer_size, '\0');
    while (const auto position = queue.claim()) {
        std::expected<void, ArchiveError> outcome;
        try {
            auto ended = extract_entry(archive, entries[*position], folders, buffer, tuning,
                                       [&] { return queue.wait_for_turn(*position); });
            if (!ended) outcome = std::unexpected(std::move(ended.error()));
        } catch (const std::exception& e) {  // allocation failure on a worker thread
            outcome = std::unexpected(other(e.what()));
        }
        queue.finish(*position, std::move(outcome));
    }
}

unsigned worker_count(const ExtractionTuning& tuning, const ExtractionPlan& plan) {
    if (tuning.workers != 0) return tuning.workers;
    if (plan.entries.size() < 2 || plan.total_size < kParallelMinimumBytes) return 1;
    return std::thread::hardware_concurrency() >= 2 ? 2 : 1;
}

}  // namespace

std::expected<void, ArchiveError> extract_archive(const std::filesystem::path& destination,
                                                  const std::filesystem::path& archive) {
    return extract_archive(destination, archive, ExtractionTuning{});
}

std::expected<void, ArchiveError> extract_archive(const std::filesystem::path& destination,
                                                  const std::filesystem::path& archive_path,
                                                 const ExtractionTuning& tuning) {
    auto archive = open_archive(archive_path);
    if (!archive) return std::unexpected(archive.error());
    const ExtractionPlan plan = plan_extraction(archive->get(), destination);

    std::error_code ec;
    auto real_root = std::filesystem::weakly_canonical(std::filesystem::absolute(destination, ec), ec);
    if (ec) return std::unexpected(path_error(destination, fs::io_error_text(ec)));
    if (!real_root.has_filename()) real_root = real_root.parent_path();  // "game/" names the same folder

    // Every name this archive writes, held until it is done.
    std::vector<std::string> claimed;
    for (const auto& entry : plan.entries) {
        claimed.push_back(fold_case(real_root / entry.relative));
        claimed.push_back(fold_case(real_root / extraction_temp_path(entry.relative)));
    }
    if (!TargetClaims::instance().claim(claimed, tuning.stop)) {
        return std::unexpected(stopped());
    }
    struct Release {
        const std::vector<std::string>& keys;
        ~Release() { TargetClaims::instance().release(keys); }
    } release{claimed};

    const std::size_t buffer_size = tuning.copy_buffer != 0 ? tuning.copy_buffer : kDefaultCopyBuffer;
    EntryQueue queue(plan.entries);
    {
        // Each worker reads through its own handle: a libzip archive is not
        // safe to read from two threads.
        std::vector<Archive> extra_handles;
        for (unsigned i = 1; i < worker_count(tuning, plan); ++i) {
            if (auto handle = open_archive(archive_path)) extra_handles.push_back(std::move(*handle));
        }
        std::vector<std::jthread> helpers;
        for (auto& handle : extra_handles) {
            helpers.emplace_back([&, handle = handle.get()] {
                run_worker(handle, plan.entries, queue, destination, real_root, buffer_size, tuning);
            });
        }
        run_worker(archive->get(), plan.entries, queue, destination, real_root, buffer_size, tuning);
    }
    if (auto failure = queue.failure()) return std::unexpected(std::move(*failure));
    if (plan.refusal) return std::unexpected(*plan.refusal);
    return {};
}

struct SingleFileWrite::State {
    std::filesystem::path destination, real_root, relative, target, temp;
    std::string name;
    std::vector<std::string> claimed;
    bool committed = false;

    ~State() {
        if (!committed) fs::remove_quietly(temp);
        if (!claimed.empty()) TargetClaims::instance().release(claimed);
    }
};

std::expected<SingleFileWrite, ArchiveError> SingleFileWrite::begin(const std::filesystem::path& destination,
                                                                     std::string_view entry_name,
                                                                     const runtime::StopCondition& stop) {
    auto relative = safe_archive_path(entry_name);
    if (!relative) return std::unexpected(relative.error());
    if (kept_from_archives(*relative)) return std::unexpected(illegal_path(entry_name));
    auto state = std::make_unique<State>();
    std::error_code ec;
    state->real_root = std::filesystem::weakly_canonical(std::filesystem::absolute(destination, ec), ec);
    if (ec) return std::unexpected(path_error(destination, fs::io_error_text(ec)));
    if (!state->real_root.has_filename()) state->real_root = state->real_root.parent_path();
    state->destination = destination;
    state->name = std::string(entry_name);
    state->relative = std::move(*relative);
    state->target = destination / state->relative;
    state->temp = extraction_temp_path(state->target);
    std::vector<std::string> keys{fold_case(state->real_root / state->relative),
                                  fold_case(state->real_root / extraction_temp_path(state->relative))};
    if (!TargetClaims::instance().claim(keys, stop)) return std::unexpected(stopped());
    state->claimed = std::move(keys);

    FolderCheck folders(state->destination, state->real_root);
    if (!folders.stays_inside(state->relative.parent_path())) return std::unexpected(illegal_path(entry_name));
    if (const auto folder = state->target.parent_path(); !folder.empty()) {
        std::filesystem::create_directories(folder, ec);
        if (ec) return std::unexpected(path_error(folder, fs::io_error_text(ec)));
    }
    // A leftover temporary file goes first: writing through it would follow
    // a link planted under that name, or fail on a read-only one.
    fs::remove_quietly(state->temp);
    return SingleFileWrite(std::move(state));
}

SingleFileWrite::SingleFileWrite(std::unique_ptr<State> state) : state_(std::move(state)) {}
SingleFileWrite::SingleFileWrite(SingleFileWrite&&) noexcept = default;
SingleFileWrite& SingleFileWrite::operator=(SingleFileWrite&&) noexcept = default;
SingleFileWrite::~SingleFileWrite() = default;

const std::filesystem::path& SingleFileWrite::temp() const { return state_->temp; }
const std::filesystem::path& SingleFileWrite::target() const { return state_->target; }

std::expected<void, ArchiveError> SingleFileWrite::commit(bool executable) {
    State& s = *state_;
    if (executable) {
        if (auto marked = mark_executable(s.temp); !marked) return marked;
    }
    if (platform::replace_file(s.temp, s.target)) {
        s.committed = true;
        return {};
    }
    // As in extraction: a copy where the move fails, never through a link out of the folder.
    FolderCheck folders(s.destination, s.real_root);
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(s.target, ec)) && !folders.leads_inside(s.target)) {
        return std::unexpected(illegal_path(s.name));
    }
    if (auto copied = platform::copy_file_over(s.temp, s.target); !copied) {
        return std::unexpected(path_error(s.target, copied.error()));
    }
    return {};  // the temporary goes when this is dropped
}

}  // namespace qor::archive
