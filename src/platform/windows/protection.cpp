/*
 * Wraps the user-bound data protection API so bytes can be sealed and unsealed for the current
 * Windows user, and reads the machine's id from the registry.
 */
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
    // DATA_BLOB takes a non-const pointer, but the input is only read.
    DATA_BLOB in{static_cast<DWORD>(input.size()), const_cast<BYTE*>(input.data())};
    DATA_BLOB out{};
    if (!call(&in, &out)) return std::unexpected(last_error_text());
    std::vector<std::uint8_t> bytes(out.pbData, out.pbData + out.cbData);
    // The system's output buffer is wiped before it is freed, so only the returned copy holds the
    // bytes.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return bytes;
}

}  // namespace

bool has_system_user_protection() { return true; }

std::expected<std::vector<std::uint8_t>, std::string> system_protect_for_user(std::span<const std::uint8_t> plain) {
    return run_dpapi(plain, [](DATA_BLOB* in, DATA_BLOB* out) {
        return CryptProtectData(in, nullptr, nullptr, nullptr, nullptr, 0, out);
    });
}

std::expected<std::vector<std::uint8_t>, std::string> system_unprotect_for_user(
    std::span<const std::uint8_t> protected_bytes) {
    return run_dpapi(protected_bytes, [](DATA_BLOB* in, DATA_BLOB* out) {
        return CryptUnprotectData(in, nullptr, nullptr, nullptr, nullptr, 0, out);
    });
}

std::string machine_identity() {
    wchar_t value[128] = {};
    DWORD size = sizeof value;
    // The 64-bit registry view is read even from a 32-bit build. The size is given in bytes, and
    // any failure gives an empty string.
    const LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                                        RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value, &size);
    if (status != ERROR_SUCCESS) return {};
    return narrow(value);
}

}  // namespace qor::platform
