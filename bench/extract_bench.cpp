// Runs extract_archive once into a folder and prints the wall-clock seconds;
// bench/extract_bench.sh times `unzip` on the same archive next to it.
// Usage: qor_extract_bench ARCHIVE DEST [--workers N] [--buffer BYTES] [--fresh 1]
// (--fresh 1: as a fresh install unpacks, new files written in place)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "archive/extract.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: qor_extract_bench ARCHIVE DEST [--workers N] [--buffer BYTES] [--fresh 1]\n", stderr);
        return 2;
    }
    qor::archive::ExtractionTuning tuning;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        const auto value = std::strtoull(argv[i + 1], nullptr, 10);
        if (option == "--workers") tuning.workers = static_cast<unsigned>(value);
        else if (option == "--buffer") tuning.copy_buffer = value;
        else if (option == "--fresh") tuning.fresh_install = value != 0;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto result = qor::archive::extract_archive(argv[2], argv[1], tuning);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result) {
        std::fprintf(stderr, "extract_archive failed: %s\n", result.error().text.c_str());
        return 1;
    }
    std::printf("%.3f\n", seconds);
    return 0;
}
