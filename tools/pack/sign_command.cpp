// qor-pack keygen and sign: the publisher's key pair, and the signatures
// over every document the launcher reads before it downloads anything.
#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "commands.hpp"
#include "crypto/digest.hpp"
#include "crypto/minisign.hpp"
#include "documents/signatures.hpp"
#include "documents/update_service.hpp"
#include "documents/version_text.hpp"
#include "fs/atomic_write.hpp"
#include "platform/platform.hpp"
#include "publication/service_documents.hpp"
#include "publish_folder.hpp"

namespace qor::pack {
namespace {

// Cap on a document read for signing: 4 << 20 is 4 MiB.
constexpr std::uint64_t kMaxDocumentBytes = 4 << 20;

// Creates the parent folders first so a document can land in a fresh update/signed/chain, then
// writes it with fs::write_file_atomically; each error names the folder or file that failed.
std::expected<void, std::string> write(const std::filesystem::path& path, std::string_view text,
                                       platform::Access access = platform::Access::Shared) {
    if (auto made = platform::create_directories(path.parent_path(), platform::Access::Shared); !made) {
        return std::unexpected(fmt::format("{}: {}", fs::display(path.parent_path()), made.error()));
    }
    if (auto written = fs::write_file_atomically(path, text, access); !written) {
        return std::unexpected(fmt::format("{}: {}", fs::display(path), written.error()));
    }
    return {};
}

// One signed document: its bytes as served, and its signature beside it
// naming it, the path it is requested at (its address from the host's
// root), the time of signing and, for the version record, until when it
// holds.
struct Signer {
    // Borrowed, so the key must outlive the Signer; run_sign keeps it in its own local.
    const crypto::MinisignSecretKey& key;
    // Seconds since the Unix epoch, shared as the signing time of every document in one run.
    std::uint64_t now;

    // Writes the served bytes to file first, then signs those same bytes and writes file plus
    // ".minisig" beside it, e.g. update/signed/version.json.minisig.
    std::expected<void, std::string> operator()(const std::filesystem::path& file, std::string_view served,
                                                std::string_view address,
                                                std::optional<std::uint64_t> expires = std::nullopt) const {
        if (auto written = write(file, served); !written) return written;
        // The comment carries the time, a name and a request path both derived from address, and
        // the expiry when one is given.
        const std::string comment = documents::signed_comment(
            {now, documents::signed_document_name(address), documents::signed_document_path(address), expires});
        std::filesystem::path signature = file;
        signature += ".minisig";
        return write(signature, crypto::minisign_sign(crypto::as_bytes(served), key, comment));
    }
};

// "2031-04-05 13:07", UTC.
std::string utc_time(std::uint64_t seconds) {
    // Splits the time into whole days and the time within the day: 90061 seconds is one day plus
    // 3661, giving "1970-01-02 01:01".
    const auto time = std::chrono::sys_seconds(std::chrono::seconds(static_cast<std::int64_t>(seconds)));
    const auto day = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss clock{time - day};
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                       clock.minutes().count());
}

// A missing file and one fs::read_file cannot read within kMaxDocumentBytes both come back as
// nullopt, so run_sign passes over that document.
std::optional<std::string> read_optional(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    auto text = fs::read_file(path, kMaxDocumentBytes);
    if (!text) return std::nullopt;
    return std::move(*text);
}

}  // namespace

// Removes the update/signed folder and client/manifest.json.minisig, the places run_sign writes
// signatures. It warns only when one of them existed; removal errors go into ec and are not
// reported.
void drop_signatures(const std::filesystem::path& out) {
    const PublishFolder folder(out);
    std::filesystem::path manifest_signature = folder.manifest_file();
    manifest_signature += ".minisig";
    std::error_code ec;
    const bool was_signed = std::filesystem::exists(out / "update" / "signed", ec) ||
                            std::filesystem::exists(manifest_signature, ec);
    if (!was_signed) return;
    std::filesystem::remove_all(out / "update" / "signed", ec);
    std::filesystem::remove(manifest_signature, ec);
    warn("the publication was signed; its signatures were removed: sign it again (qor-pack sign, or --sign)");
}

std::expected<void, std::string> run_keygen(const KeygenRequest& request) {
    // Both files share one base: "release" becomes release.pub and release.key.
    std::filesystem::path public_file = request.base, secret_file = request.base;
    public_file += ".pub";
    secret_file += ".key";
    std::error_code ec;
    // If either file exists, keygen stops before any prompt, so an existing key pair is never half
    // replaced.
    for (const auto& file : {public_file, secret_file}) {
        if (std::filesystem::exists(file, ec)) {
            return std::unexpected(fmt::format("{} already exists; a key is never overwritten", fs::display(file)));
        }
    }
    std::optional<std::string> password;
    // Both prompts are read before checking. An empty or unread first answer fails as no password;
    // after that, any difference from the second answer fails.
    if (request.protect) {
        password = platform::read_secret_line("Password for the new secret key: ");
        const auto again = platform::read_secret_line("The same password again: ");
        if (!password || password->empty()) return std::unexpected(std::string("no password given"));
        if (!again || *again != *password) return std::unexpected(std::string("the passwords do not match"));
    }
    // Without protect, password stays nullopt for the generator.
    auto keys = crypto::minisign_generate(password);
    if (!keys) return std::unexpected(keys.error());
    // The secret key is written with private access and before the public key.
    if (auto written = write(secret_file, keys->secret_file, platform::Access::Private); !written) return written;
    if (auto written = write(public_file, keys->public_file); !written) return written;
    print_line(fmt::format("Secret key {} (keep it off the servers), public key {}", fs::display(secret_file),
                           fs::display(public_file)));
    print_line(fmt::format("Key id {}; build the launcher with -DQOR_PUBLISHER_KEYS={}",
                           crypto::minisign_key_id_text(keys->public_key.key_id),
                           crypto::minisign_public_key_line(keys->public_key)));
    return {};
}

std::expected<void, std::string> run_sign(const std::filesystem::path& out, const SignOptions& sign) {
    // The secret key file is read with a 4096-byte cap.
    auto key_text = fs::read_file(sign.key, 4096);
    if (!key_text) return std::unexpected(fmt::format("{}: {}", fs::display(sign.key), key_text.error()));
    // The parser receives a prompt to call for the key's password.
    auto key = crypto::parse_minisign_secret_key(*key_text, [&] {
        return platform::read_secret_line(fmt::format("Password for {}: ", fs::display(sign.key)));
    });
    if (!key) return std::unexpected(fmt::format("{}: {}", fs::display(sign.key), key.error()));

    const PublishFolder folder(out);
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    const Signer signer{*key, now};
    // Where launchers ask for each document: the update service's answers
    // under its address, as the launcher forms them, the manifest under the
    // content host's.
    const std::string service = documents::update_service_base(sign.addresses.update_url) + "/api/v1/client/";
    // The manifest's address, and the download addresses inside the rendered answers, are made
    // absolute against this content address.
    const std::string content = sign.addresses.content_url;
    std::size_t signed_count = 0;
    // The service's answers, as the reference update service renders them
    // with download addresses on the content host.
    if (const auto version = read_optional(folder.version_file())) {
        // What is signed is the rendered answer with its absolute downloadUrl, not version.json as
        // stored.
        const auto served = publication::render_version_record(*version, content);
        // Widened to 64 bits before multiplying; 30 days adds 30 * 86400 = 2592000 seconds to now.
        const std::uint64_t expires = now + std::uint64_t{sign.valid_for_days} * 24 * 60 * 60;
        if (auto done = signer(out / publication::kSignedVersionRecord, served, service + "version", expires); !done) {
            return done;
        }
        ++signed_count;
        print_line(
            fmt::format("The newest-version record holds until {} UTC: sign again before then", utc_time(expires)));
    }
    if (const auto chain = read_optional(folder.chain_file())) {
        // One patch list per version the chain knows, each at service + "version/<version>",
        // matching GET /api/v1/client/version/{version}.
        for (const auto& version : publication::chain_versions(*chain)) {
            // A version names a file here; qor-pack writes no other kind.
            if (!documents::is_valid_version(version)) {
                warn(fmt::format("update/chain.json names {:?}, not a version text; its patch list is not signed", version));
                continue;
            }
            const auto answer = publication::render_patch_list(*chain, version, content);
            // Only 200 answers are signed; a 404 or 500 answer is skipped without a warning.
            if (answer.status != 200) continue;
            if (auto done = signer(out / publication::signed_patch_list(version), answer.body, service + "version/" + version);
                !done) {
                return done;
            }
            ++signed_count;
        }
    }
    if (const auto integrity = read_optional(folder.integrity_file())) {
        // The integrity document is signed as stored, with no rendering.
        if (auto done = signer(out / publication::kSignedIntegrity, *integrity, service + "integrity"); !done) return done;
        ++signed_count;
    }
    // The manifest is served as the file it is; its signature goes beside it.
    if (const auto manifest = read_optional(folder.manifest_file())) {
        // The manifest's address is on the content host, not under the service's API path.
        const auto address = publication::absolute_url(content, "client/manifest.json");
        // Rewrites the manifest with its own bytes and puts client/manifest.json.minisig beside
        // it, the file drop_signatures removes.
        if (auto done = signer(folder.manifest_file(), *manifest, address); !done) return done;
        ++signed_count;
    }
    // Finding no document at all is an error rather than an empty success.
    if (signed_count == 0) return std::unexpected(fmt::format("{} holds nothing to sign", fs::display(out)));
    print_line(fmt::format("Signed {} documents with key {} for the update service at {} and the content at {}",
                           signed_count, crypto::minisign_key_id_text(key->key_id), sign.addresses.update_url,
                           sign.addresses.content_url));
    return {};
}

}  // namespace qor::pack
