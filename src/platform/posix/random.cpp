/*
 * Fills a buffer with cryptographic random bytes, first from getrandom in a bounded retry loop,
 * then from the /dev/urandom device, and aborts the process if neither fills it completely.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/platform.hpp"

namespace qor::platform {

void secure_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    // A short read resumes at done, EINTR is retried, and any other error leaves the loop.
    for (int attempt = 0; done < out.size() && attempt < 64; ++attempt) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR) break;
    }
    if (done == out.size()) return;
    // Older kernels: the device file.
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    if (urandom.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()))) return;
    std::fputs("fatal: no cryptographic random source available\n", stderr);
    std::abort();
}

}  // namespace qor::platform
