/*
 * Fills a buffer from the system random source, falls back to RtlGenRandom, and aborts the process
 * rather than return without random bytes.
 */
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>

#include "platform/platform.hpp"

// RtlGenRandom, the older system random function.
extern "C" BOOLEAN NTAPI SystemFunction036(PVOID buffer, ULONG length);

namespace qor::platform {

void secure_random(std::span<std::uint8_t> out) {
    if (out.empty()) return;
    // Zero is the success status.
    if (BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0) {
        return;
    }
    if (SystemFunction036(out.data(), static_cast<ULONG>(out.size()))) return;
    std::fputs("fatal: no cryptographic random source available\n", stderr);
    std::abort();
}

}  // namespace qor::platform
