#include <windows.h>
#include <wincrypt.h>

#include "platform/platform.hpp"
#include "platform/windows/win_text.hpp"

namespace qor::platform {
namespace {

// DPAPI bound to the current user: no description, no extra entropy, no
// prompt, flags 0. The output buffer belongs to the system allocator.
template <typename Call>
std::expected<std::vector<std::uint8_t>, std::string> run_dpapi(std::span<const std::uint8_t> input, Call call) {
    DATA_BLOB in{static_cast<DWORD>(input.size()), const_cast<BYTE*>(input.data())};
    DATA_BLOB out{};
    if (!call(&in, &out)) return std::unexpected(last_error_text());
    std::vector<std::uint8_t> bytes(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
    return bytes;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> protect_for_user(std::span<const std::uint8_t> plain) {
    return run_dpapi(plain, [](DATA_BLOB* in, DATA_BLOB* out) {
        return CryptProtectData(in, nullptr, nullptr, nullptr, nullptr, 0, out);
    });
}

std::expected<std::vector<std::uint8_t>, std::string> unprotect_for_user(std::span<const std::uint8_t> protected_bytes) {
    return run_dpapi(protected_bytes, [](DATA_BLOB* in, DATA_BLOB* out) {
        return CryptUnprotectData(in, nullptr, nullptr, nullptr, nullptr, 0, out);
    });
}

}  // namespace qor::platform
