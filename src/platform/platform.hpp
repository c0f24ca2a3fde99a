#pragma once

// The one door to the operating system. Everything below has a Windows and a
// POSIX implementation (src/platform/windows, src/platform/posix); no other
// folder knows which system it runs on.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor::platform {

// ---- Console -------------------------------------------------------------

// Connects standard output and error to the parent's console when there is
// one (a GUI-subsystem program has none of its own). Failure is harmless.
void attach_parent_console();

// One line of standard input without its line end ("\n" or "\r\n"); nothing
// at the end of input, on a read error or for a line over 64 KiB. `prompt` is
// written to standard error first. When standard input is a terminal,
// read_secret_line turns echo off for the read and restores it before
// returning, also when the read fails or the process is interrupted.
// Standard input that is not a terminal is read as it is, a line per call,
// and nothing after that line is consumed.
std::optional<std::string> read_console_line(std::string_view prompt);
std::optional<std::string> read_secret_line(std::string_view prompt);

// Makes a console show the UTF-8 text written to standard output and error,
// and obey the escape sequences that redraw a line.
void use_utf8_console_output();

// Whether standard error goes to a terminal (a console on Windows), where
// progress can be drawn as a bar that redraws itself.
bool error_output_is_terminal();

// Width in columns of the terminal standard error goes to: the terminal's
// own (ioctl on POSIX, the console's window on Windows), else $COLUMNS when
// it is a positive number, else 80. Asked afresh each time, so a resized
// window is followed.
int error_output_columns();

// From now on Ctrl+C (and a termination request) no longer ends the process
// but is noted, for a long job to stop cleanly at its next check.
void capture_interrupts();
bool interrupt_requested();

// ---- Files ---------------------------------------------------------------

// Who may read what the launcher creates.
enum class Access {
    Shared,   // the user's defaults (0644 files, 0755 folders on POSIX)
    Private,  // the current user only (0600 files, 0700 folders on POSIX)
};

// Creates `path` and its missing parents; folders made here get `access`.
std::expected<void, std::string> create_directories(const std::filesystem::path& path, Access access);

// Creates `path`, which must not exist yet (a link planted there is neither
// followed nor replaced), writes `data`, flushes it to the device and closes
// it. On failure nothing is left behind.
std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::string_view data,
                                                Access access);

// Moves `from` onto `to`, replacing `to` in one step.
std::expected<void, std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the content of `from` over `to` (created, or rewritten in place when
// it exists): the fallback where a move is refused.
std::expected<void, std::string> copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to);

// The whole content of the regular file at `path` (a link is followed),
// refused without blocking when it is anything else (a folder, a FIFO, a
// device) or larger than `max_bytes`.
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// As read_regular_file, for secrets: also refuses a link, and on POSIX a file
// of another owner or one that group or others may read.
std::expected<std::string, std::string> read_private_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// A file written from its start in chunks (created, or truncated when it
// exists), for content too large to hold in memory. Not flushed to the device:
// callers that need that use write_new_file. Errors carry the system's text.
class FileWriter {
public:
    static std::expected<FileWriter, std::string> create(const std::filesystem::path& path);
    // Creates a file under a name nothing has yet; none when something (a
    // file, a folder, a link, even a dangling one) already has it.
    static std::expected<std::optional<FileWriter>, std::string> create_new(const std::filesystem::path& path);
    // Opens a regular file to add to its end (created with `access` when
    // missing), as a log is written; anything else there (a link, a FIFO, a
    // device) is refused without blocking.
    static std::expected<FileWriter, std::string> append(const std::filesystem::path& path, Access access);
    FileWriter(FileWriter&& other) noexcept;
    FileWriter& operator=(FileWriter&& other) noexcept;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    ~FileWriter();  // closes a file still open, ignoring errors

    std::expected<void, std::string> write(std::string_view data);
    std::expected<void, std::string> close();

private:
    explicit FileWriter(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;  // file descriptor, or HANDLE on Windows
};

// A regular file read from its start in chunks, for content too large to
// hold in memory. Opening anything else (a folder, a FIFO, a device) is
// refused without blocking. Errors carry the system's text.
class FileReader {
public:
    static std::expected<FileReader, std::string> open_regular(const std::filesystem::path& path);
    FileReader(FileReader&& other) noexcept;
    FileReader& operator=(FileReader&& other) noexcept;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    ~FileReader();

    // Bytes read into `into`; 0 at the end of the file.
    std::expected<std::size_t, std::string> read(std::span<char> into);

private:
    explicit FileReader(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;  // file descriptor, or HANDLE on Windows
};

// A regular file's bytes mapped read-only into memory: nothing is copied up
// front and only the pages read are loaded, which suits large files of which
// a reader touches a small part (font collections of tens of megabytes).
class MappedFile {
public:
    // How the bytes will be read: a few of them, or all (then they are
    // brought in at once rather than a page at a time).
    enum class Reading { Sparse, Whole };
    // Refused like read_regular_file: not a regular file, empty, or larger
    // than `max_bytes`.
    static std::expected<MappedFile, std::string> open(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                       Reading reading = Reading::Sparse);
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// A new file of a fixed size, mapped for writing: a writer fills its bytes in
// place (as a decoder that needs the whole output before it in memory does)
// without holding them in the process's own memory. The file is created new
// (an existing one is refused), and close() writes what is mapped out; a
// mapping dropped without close() leaves the file as far as it got.
class MappedFileWriter {
public:
    static std::expected<MappedFileWriter, std::string> create(const std::filesystem::path& path, std::uint64_t size);
    MappedFileWriter(MappedFileWriter&& other) noexcept;
    MappedFileWriter& operator=(MappedFileWriter&& other) noexcept;
    MappedFileWriter(const MappedFileWriter&) = delete;
    MappedFileWriter& operator=(const MappedFileWriter&) = delete;
    ~MappedFileWriter();

    std::span<std::uint8_t> bytes() const { return {data_, size_}; }
    // Sets up the pages of a range before they are written, so a writer
    // filling it meets no page faults there (a hint: nothing where the
    // system cannot do it).
    void prepare(std::size_t offset, std::size_t length) const;
    std::expected<void, std::string> close();

private:
    MappedFileWriter(std::uint8_t* data, std::size_t size, std::intptr_t handle) : data_(data), size_(size), handle_(handle) {}
    void release();
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::intptr_t handle_ = -1;  // file descriptor, or HANDLE on Windows
};

// An advisory lock on a whole file, held through an open handle of the
// file's own: two locks conflict whether they are taken by two processes or
// twice in one (flock on POSIX, LockFileEx on Windows; never classic fcntl
// locks, which any close of the file in the process drops). The system
// drops it when the process ends, however it ends. The handle is never
// inherited by a program this process starts, so a child cannot keep the
// lock alive. The file is created when missing (empty) and never deleted.
class FileLock {
public:
    enum class Mode { Shared, Exclusive };
    struct Refusal {
        bool held = false;   // another holder has it in a conflicting mode
        std::string detail;  // otherwise the file could not be opened: the system's text
    };
    // Takes the lock at once or not at all: it never waits for a holder.
    static std::expected<FileLock, Refusal> try_lock(const std::filesystem::path& path, Mode mode);
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();  // releases the lock and closes the file

private:
    explicit FileLock(std::intptr_t handle) : handle_(handle) {}
    void release();
    std::intptr_t handle_ = -1;  // file descriptor, or HANDLE on Windows
};

// Bytes the current user may still write on the file system that holds
// `path` (which must exist).
std::expected<std::uint64_t, std::string> free_disk_space(const std::filesystem::path& path);

// Path of the running executable.
std::expected<std::filesystem::path, std::string> executable_path();

// Per-user application data folder: %APPDATA% on Windows; on other systems
// $APPDATA when set, else $XDG_DATA_HOME, else ~/.local/share.
std::expected<std::filesystem::path, std::string> application_data_dir();

// Sets a variable of this process's environment (children started later
// inherit it); an empty value on Windows removes it.
void set_environment_variable(const std::string& name, const std::filesystem::path& value);

// ---- Proxy ---------------------------------------------------------------

// The proxy the user's system settings name for `scheme` ("http" or
// "https") requests to `host`, as written there ("host:port" or
// "scheme://[user:password@]host:port"); nothing when requests go direct.
// Elsewhere than Windows: https_proxy/HTTPS_PROXY (https) or http_proxy
// (http), then all_proxy/ALL_PROXY, unless no_proxy/NO_PROXY names the host.
// Windows: the user's Internet settings (a fixed proxy and its bypass
// list; automatic configuration scripts are not run).
std::optional<std::string> system_proxy(std::string_view scheme, std::string_view host);

// Folders searched for system fonts, most specific first.
std::vector<std::filesystem::path> font_directories();

// ---- Fonts ---------------------------------------------------------------

// The writing systems the launcher asks the system for a font of.
enum class FontScript { Latin, SimplifiedChinese, Japanese, Korean };

// A font the system offers, read whole: the font file, or the collection
// that holds it with the face's index there. Faces of one collection share
// one copy of its bytes.
struct SystemFont {
    std::string family;  // as the system names it
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    int face = 0;
};

// Asks the system's own font list (on Windows GDI's, which under Wine holds
// the host's fonts too) for an outline font of `script`: the first family
// of `preferred` (in order) it has, else any it has. Fonts larger than
// `max_bytes` are passed over. Nothing when the system has none, or keeps no
// such list (POSIX: the font folders are searched by path instead).
std::optional<SystemFont> system_font(FontScript script, std::span<const std::string_view> preferred,
                                      std::uint64_t max_bytes);

// Index of the face of the font collection `collection` (a 'ttcf' file)
// whose table `tag` holds exactly the bytes `table`; nothing when no face
// does or the bytes are no collection. Pure: lives here so it can be checked
// on any system.
std::optional<int> collection_face_with_table(std::span<const std::uint8_t> collection, std::string_view tag,
                                              std::span<const std::uint8_t> table);

// ---- Randomness and data protection --------------------------------------

// Fills `out` from the system's cryptographic random source. A failure of
// every source ends the process: nothing sensible can continue without it.
void secure_random(std::span<std::uint8_t> out);

// Data protection the system itself offers for the current user (DPAPI on
// Windows). Elsewhere there is none and callers bring their own scheme.
bool has_system_user_protection();
std::expected<std::vector<std::uint8_t>, std::string> system_protect_for_user(std::span<const std::uint8_t> plain);
std::expected<std::vector<std::uint8_t>, std::string> system_unprotect_for_user(
    std::span<const std::uint8_t> protected_bytes);

// A stable identity of this installation of the system (/etc/machine-id, the
// Windows MachineGuid); empty when there is none.
std::string machine_identity();

// ---- Processes -----------------------------------------------------------

using ProcessId = std::uint32_t;

// Ids of every process whose executable name equals `exe_name`, ignoring
// letter case. An error only when the process list cannot be read.
std::expected<std::vector<ProcessId>, std::string> find_processes_named(std::string_view exe_name);

// Whether `pid` can be opened for waiting and has not ended yet.
bool process_is_alive(ProcessId pid);

// Asks every top-level window of each process to close, waits up to `grace`
// for all of them to end, then kills the survivors with exit code 1 and waits
// for them. `should_stop` is polled while waiting so a shutdown is prompt.
void close_processes(const std::vector<ProcessId>& pids, std::chrono::milliseconds grace,
                     const std::function<bool()>& should_stop);

struct SpawnRequest {
    std::filesystem::path executable;
    std::vector<std::string> arguments;                 // passed through unchanged, one each
    std::map<std::string, std::string> extra_environment;  // added to the launcher's own
};

// Starts a process and returns its id without waiting for it.
std::expected<ProcessId, std::string> spawn_detached(const SpawnRequest& request);

// One argument written for a Windows command line so that the C runtime's
// parser (CommandLineToArgvW) gives it back unchanged. Pure text; lives here
// so it can be checked on any system.
std::string quote_windows_argument(std::string_view argument);

// ---- Threads -------------------------------------------------------------

// Lowers the calling thread's scheduling priority for good (below normal on
// Windows, niceness 10 on Linux), so work nobody waits on yields the processor
// to the window's thread. Failure is harmless and silent.
void lower_current_thread_priority();

// ---- Name resolution -----------------------------------------------------

// The IPv4 addresses the system resolver gives for `host` and `port`, in its
// order and dotted form, without repeats; empty when resolution fails. It
// blocks for as long as the resolver takes: callers that must stay
// responsive bound it (network::resolve_ipv4).
std::vector<std::string> resolve_ipv4(std::string_view host, std::uint16_t port);

// ---- Network identity ----------------------------------------------------

struct NetworkAdapter {
    std::string name;
    bool loopback = false;
    std::vector<std::uint8_t> hardware_address;
};

// Adapters in the order the system reports them; the error texts are the
// ones shown to the player ("No network adapters found", ...).
std::expected<std::vector<NetworkAdapter>, std::string> network_adapters();

}  // namespace qor::platform
