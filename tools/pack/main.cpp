// qor-pack: writes the publish folder the update service and content host
// serve — patches and their chain, the core-file list, the client packages.
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command_line.hpp"
#include "commands.hpp"

namespace {

void write_error(std::string_view text) {
    const std::string line = "qor-pack: " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace qor::pack;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto request = parse_command_line(args);
    if (!request) {
        write_error(request.error() + "\nTry 'qor-pack --help'.");
        return kExitUsage;
    }
    const auto result = std::visit(
        [](const auto& r) -> std::expected<void, std::string> {
            using Request = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<Request, HelpRequest>) {
                const auto text = usage_text();
                std::fwrite(text.data(), 1, text.size(), stdout);
                return {};
            } else if constexpr (std::is_same_v<Request, KeygenRequest>) {
                return run_keygen(r);
            } else if constexpr (std::is_same_v<Request, SignRequest>) {
                return run_sign(r.out, r.sign);
            } else {
                std::expected<void, std::string> done;
                if constexpr (std::is_same_v<Request, PatchRequest>) done = run_patch(r);
                else if constexpr (std::is_same_v<Request, IntegrityRequest>) done = run_integrity(r);
                else done = run_client(r);
                if (!done) return done;
                if (!r.sign) {
                    drop_signatures(r.out);
                    return done;
                }
                return run_sign(r.out, *r.sign);
            }
        },
        *request);
    if (!result) {
        write_error(result.error());
        return kExitFailed;
    }
    return kExitOk;
}
