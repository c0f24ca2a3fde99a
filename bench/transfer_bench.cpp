// Downloads one file through the launcher's transfer layer into a file,
// checking its SHA-256 as the bytes arrive, and prints the seconds it took.
//   qor_transfer_bench URL SHA256 OUT_FILE [CA_FILE]
#include <chrono>
#include <cstdio>
#include <string>

#include "network/http_client.hpp"
#include "network/transfer.hpp"

int main(int argc, char** argv) {
    using namespace qor::network;
    if (argc < 4) {
        std::fprintf(stderr, "usage: qor_transfer_bench URL SHA256 OUT_FILE [CA_FILE]\n");
        return 2;
    }
    HttpOptions options;
    if (argc > 4) options.ca_file = argv[4];
    auto client = HttpClient::create(options);
    if (!client) {
        std::fprintf(stderr, "%s\n", client.error().c_str());
        return 1;
    }
    HttpRequest request;
    request.url = argv[1];
    FileSink sink(argv[3]);
    Sha256Check digest(argv[2]);
    const auto start = std::chrono::steady_clock::now();
    auto done = client->send(request, {&sink, {&digest}, {}});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().message.c_str());
        return 1;
    }
    if (done->status != 200) {
        std::fprintf(stderr, "HTTP %ld\n", done->status);
        return 1;
    }
    std::printf("%.3f\n", seconds);
    return 0;
}
