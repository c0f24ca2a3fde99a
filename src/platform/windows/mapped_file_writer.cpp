/*
 * Creates a new file of a fixed size and maps all of it writable, so callers fill it through a
 * pointer. The object owns both the view and the file handle; the handle is held as an integer,
 * with -1 meaning none. close unmaps and closes and reports the first error. release, used by the
 * destructor and by move assignment, does the same silently.
 */
#include <windows.h>

#include <utility>

#include "platform/platform.hpp"
#include "platform/windows/win_text.hpp"

namespace qor::platform {

std::expected<MappedFileWriter, std::string> MappedFileWriter::create(const std::filesystem::path& path,
                                                                      std::uint64_t size) {
    // CREATE_NEW makes this fail when the path already exists, so an existing file is never
    // overwritten.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    const auto fail = [file]() {
        std::string why = last_error_text();
        CloseHandle(file);
        return std::unexpected(std::move(why));
    };
    // A zero-size file is left unmapped: the writer holds only the handle, and data stays null.
    if (size == 0) return MappedFileWriter(nullptr, 0, reinterpret_cast<std::intptr_t>(file));
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    // Moving the pointer to size and setting the end there grows the file first, so the mapping
    // has bytes to cover.
    if (!SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) return fail();
    // The 64-bit size goes in as high and low halves: 5 GiB, 0x140000000, becomes high 1 and low
    // 0x40000000.
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                        static_cast<DWORD>(size & 0xffffffffu), nullptr);
    if (mapping == nullptr) return fail();
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
    CloseHandle(mapping);  // the view keeps it
    if (view == nullptr) return fail();
    return MappedFileWriter(static_cast<std::uint8_t*>(view), static_cast<std::size_t>(size),
                            reinterpret_cast<std::intptr_t>(file));
}

// Windows sets up the pages of a view as it is written; nothing to ask ahead.
void MappedFileWriter::prepare(std::size_t, std::size_t) const {}

MappedFileWriter::MappedFileWriter(MappedFileWriter&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      handle_(std::exchange(other.handle_, -1)) {}

MappedFileWriter& MappedFileWriter::operator=(MappedFileWriter&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

MappedFileWriter::~MappedFileWriter() { release(); }

void MappedFileWriter::release() {
    if (data_) UnmapViewOfFile(data_);
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    data_ = nullptr;
    handle_ = -1;
}

std::expected<void, std::string> MappedFileWriter::close() {
    // Unmapped, the written pages go to the file as written ones do: no
    // stronger promise than the other files the launcher writes.
    std::string failure;
    if (data_ && !UnmapViewOfFile(data_)) failure = last_error_text();
    data_ = nullptr;
    // When both steps fail, the unmap error is the one kept.
    if (handle_ != -1 && !CloseHandle(reinterpret_cast<HANDLE>(handle_)) && failure.empty()) failure = last_error_text();
    handle_ = -1;
    if (!failure.empty()) return std::unexpected(failure);
    return {};
}

}  // namespace qor::platform
