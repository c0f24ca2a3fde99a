// qor-pack check: runs the document checks over a publish folder and prints
// one line per finding and a summary.
#include <fmt/format.h>

#include <chrono>

#include "commands.hpp"
#include "fs/atomic_write.hpp"
#include "publish_check.hpp"

namespace qor::pack {

// Returns true when at least one finding is a refusal, and false when there are only warnings or
// none; an error means that no check ran.
std::expected<bool, std::string> run_check(const CheckRequest& request) {
    std::error_code ec;
    if (!std::filesystem::is_directory(request.out, ec)) {
        return std::unexpected(fmt::format("{} is not a folder", fs::display(request.out)));
    }
    // The check time is the system clock in whole seconds since the Unix epoch; the keys start
    // empty and gain at most one below.
    CheckInput input{PublishFolder(request.out), request.addresses, {},
                     static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                    std::chrono::system_clock::now().time_since_epoch())
                                                    .count())};
    if (request.key) {
        // At most 4096 bytes are read from the public key file.
        auto text = fs::read_file(*request.key, 4096);
        if (!text) return std::unexpected(fmt::format("{}: {}", fs::display(*request.key), text.error()));
        auto key = crypto::parse_minisign_public_key(*text);
        if (!key) return std::unexpected(fmt::format("{}: {}", fs::display(*request.key), key.error()));
        input.keys.push_back(*key);
    }
    std::size_t refused = 0, warnings = 0;
    for (const auto& finding : check_publication(input)) {
        // Each finding counts toward exactly one of the two totals, chosen by its severity.
        const bool refusal = finding.severity == Finding::Severity::Refused;
        (refusal ? refused : warnings) += 1;
        print_line(fmt::format("{}: {}: {}", refusal ? "refused" : "warning", finding.subject, finding.text));
    }
    // With a key, the summary names the first key in the list, which is the only one this command
    // can add.
    const std::string signatures =
        input.keys.empty() ? std::string("signatures not checked (no --key)")
                           : fmt::format("signatures checked with key {}", crypto::minisign_key_id_text(input.keys.front().key_id));
    print_line(fmt::format("{}: {} that launchers would refuse, {} warnings; {}", fs::display(request.out), refused,
                           warnings, signatures));
    return refused > 0;
}

}  // namespace qor::pack
