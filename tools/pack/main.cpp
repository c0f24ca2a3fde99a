// qor-pack: writes the publish folder the update service and content host
// serve — patches and their chain, the core-file list, the client packages —
// and checks one before it goes out.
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

// A command's result as the exit status it ends with.
std::expected<int, std::string> done_status(const std::expected<void, std::string>& result) {
    if (!result) return std::unexpected(result.error());
    return qor::pack::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace qor::pack;
    // argv[0] is dropped; the views point into argv, which lives as long as the program.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto request = parse_command_line(args);
    if (!request) {
        // A parse error gets a hint and kExitUsage, an exit status distinct from a command that
        // ran and failed.
        write_error(request.error() + "\nTry 'qor-pack --help'.");
        return kExitUsage;
    }
    // Each request type takes its own compile-time branch. Every branch returns an exit status or
    // an error string, and an error is printed once below with kExitFailed.
    const auto result = std::visit(
        [](const auto& r) -> std::expected<int, std::string> {
            using Request = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<Request, HelpRequest>) {
                const auto text = usage_text();
                std::fwrite(text.data(), 1, text.size(), stdout);
                return kExitOk;
            } else if constexpr (std::is_same_v<Request, KeygenRequest>) {
                return done_status(run_keygen(r));
            } else if constexpr (std::is_same_v<Request, SignRequest>) {
                return done_status(run_sign(r.out, r.sign));
            } else if constexpr (std::is_same_v<Request, IndexRequest>) {
                auto added = run_index(r);
                if (!added) return std::unexpected(added.error());
                // With signing options the folder is signed after the indexes are added. Without
                // them, old signatures are dropped only when at least one index was actually
                // added.
                if (r.sign) return done_status(run_sign(r.out, *r.sign));
                if (*added > 0) drop_signatures(r.out);
                return kExitOk;
            } else if constexpr (std::is_same_v<Request, CheckRequest>) {
                auto refused = run_check(r);
                if (!refused) return std::unexpected(refused.error());
                // A check that would refuse something exits with kExitFailed but prints no error
                // line here; the check printed its findings itself.
                return *refused ? kExitFailed : kExitOk;
            } else {
                // Patch, integrity and client share this tail: after the folder changes, it is
                // either signed or, with no signing options, its signatures are dropped.
                std::expected<void, std::string> done;
                if constexpr (std::is_same_v<Request, PatchRequest>) done = run_patch(r);
                else if constexpr (std::is_same_v<Request, IntegrityRequest>) done = run_integrity(r);
                else done = run_client(r);
                if (!done) return std::unexpected(done.error());
                if (!r.sign) {
                    drop_signatures(r.out);
                    return kExitOk;
                }
                return done_status(run_sign(r.out, *r.sign));
            }
        },
        *request);
    if (!result) {
        write_error(result.error());
        return kExitFailed;
    }
    return *result;
}
