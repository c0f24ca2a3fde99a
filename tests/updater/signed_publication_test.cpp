// A publication signed with qor-pack against a launcher that knows the
// publisher's key: the reference services serve it, and every document the
// launcher reads before it downloads is checked. Each hostile case leaves
// the game folder as it was.
#include <gtest/gtest.h>


#include <nlohmann/json.hpp>

#include <ctime>

#include "archive/state_files.hpp"
#include "crypto/digest.hpp"
#include "crypto/minisign.hpp"
#include "runtime/task_runtime.hpp"
#include "support/publisher.hpp"
#include "support/realm.hpp"
#include "support/update_events.hpp"
#include "texts/status_texts.hpp"
#include "updater/jobs.hpp"
#include "updater/report_text.hpp"

using namespace qor::updater;
using namespace qor::archive;
using namespace qor::documents;
using namespace std::chrono_literals;
using qor::testing::Publisher;
using qor::testing::Realm;
using qor::testing::run_to_end;
using qor::testing::TempDir;
using qor::testing::Tree;
using Reason = failure::SignatureRefused::Reason;

namespace {

std::filesystem::path minisig(std::filesystem::path path) {
    // Appends to the whole name, so "version.json" becomes "version.json.minisig". The path is
    // taken by value, leaving the caller's unchanged.
    path += ".minisig";
    return path;
}

// Versions 1.0.0 to 1.0.2 published and signed; a game folder at 1.0.0.
struct SignedWorld {
    Publisher publisher;
    std::unique_ptr<Realm> realm;
    TempDir root;
    // game and key_file are built from root, which is declared above them. Members initialise in
    // declaration order, so moving root below them would read it before it exists.
    std::filesystem::path game = root / "game";
    std::filesystem::path key_file = root / "publisher.key";
    // A new key pair for each world, so no two worlds share a key.
    qor::crypto::MinisignKeyFiles keys = *qor::crypto::minisign_generate(std::nullopt);
    // A copy taken at construction. Reassigning keys later, as the another-key case does, leaves
    // the launcher trusting the first public key.
    qor::crypto::MinisignPublicKey trusted = keys.public_key;  // what the launcher knows
    std::unique_ptr<qor::runtime::TaskRuntime> rt = *qor::runtime::TaskRuntime::create(2);

    // The order matters. The realm serves the publish folder, and sign() passes realm->url as
    // --base-url, so signing must follow the realm's start. The game folder then gets the 1.0.0
    // client and its recorded version.
    SignedWorld() {
        qor::testing::publish_three_versions(publisher);
        realm = std::make_unique<Realm>(false, [&](qor::devserver::ServerOptions& o) { o.publish_dir = publisher.publish; });
        qor::testing::write_text(key_file, keys.secret_file);
        sign();
        std::filesystem::create_directories(game);
        qor::testing::write_tree(game, qor::testing::client_1_0_0());
        EXPECT_TRUE(write_client_version(game, "1.0.0").has_value());
    }
    // Re-signs the whole publication with whatever key key_file holds now. Tests call it again
    // after changing files or the key.
    void sign() {
        publisher.pack({"sign", publisher.publish.string(), "--key", key_file.string(), "--base-url", realm->url});
    }
    std::filesystem::path signed_file(const std::string& relative) const { return publisher.publish / relative; }

    // Short head, stall and probe timeouts keep a request that never answers from holding a run
    // for long. trust names the one accepted key and the file in the game folder where accepted
    // signature times are kept.
    TransferSettings transfer() const {
        TransferSettings t;
        t.timings.package_head_timeout = 2s;
        t.timings.package_stall_timeout = 2s;
        t.timings.probe_connect_timeout = 1s;
        t.timings.probe_timeout = 2s;
        t.trust = {{trusted}, signature_times_path(game)};
        return t;
    }
    // A version check as a client at 1.0.0, run until its last report.
    qor::testing::UpdateReports check() const {
        return run_to_end(&run_version_check, VersionCheckRequest{realm->url, "1.0.0", game, transfer()}, *rt);
    }
    // Applies the given patch items to the game folder, with the realm's manifest URL passed
    // along.
    qor::testing::UpdateReports patch(std::vector<PatchItem> patches) const {
        return run_to_end(&run_patch_update,
                          PatchRunRequest{realm->url, realm->url + "/client/manifest.json", {}, std::move(patches), game,
                                          transfer()},
                          *rt);
    }
    // A signature of `document` by this world's key with `comment` as its
    // trusted comment, written as a publisher's tool would.
    std::string signature(const std::string& document, const std::string& comment) const {
        const auto secret = qor::crypto::parse_minisign_secret_key(keys.secret_file, {});
        // Signs the document's bytes exactly, so the caller must pass the text as it is served.
        // comment becomes the trusted comment, from which the launcher reads timestamp, file, path
        // and expires.
        return qor::crypto::minisign_sign(qor::crypto::as_bytes(document), *secret, comment);
    }
    // Replaces the version record's signature with one of that comment.
    void sign_version_record(const std::string& comment) const {
        // Only the .minisig beside the record is rewritten. The record's bytes stay as qor-pack
        // left them, so the signature stays valid and only its trusted comment changes.
        const auto record = signed_file("update/signed/version.json");
        qor::testing::write_text(minisig(record), signature(qor::testing::read_text(record), comment));
    }
};

// Wall-clock seconds since the Unix epoch, the unit the trusted comments' timestamp and expires
// fields use.
std::uint64_t now_seconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}
// 86400 seconds.
constexpr std::uint64_t kDay = 24 * 60 * 60;

// A trusted comment of the version record served at the realm's root.
std::string version_comment(std::uint64_t time, std::uint64_t expires) {
    // Tab-separated fields whose path matches where the version record is served, so tests vary
    // only the timestamp and the expiry. For example, version_comment(100, 200) gives
    // "timestamp:100\tfile:version\tpath:/api/v1/client/version\texpires:200".
    return "timestamp:" + std::to_string(time) + "\tfile:version\tpath:/api/v1/client/version\texpires:" +
           std::to_string(expires);
}

// The day a time falls on, UTC, as the launcher names it.
std::string utc_day(std::uint64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // gmtime_r is the POSIX re-entrant UTC conversion. Sixteen bytes hold a ten-character date
    // with a four-digit year plus its terminator; 86400 gives "1970-01-02".
    gmtime_r(&t, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

// The game folder without the record of accepted signature times.
Tree game_files(const std::filesystem::path& game) {
    Tree tree = qor::testing::tree_of(game);
    // A check writes this file when it accepts a signature. Dropping it lets a comparison of the
    // folder cover only the client's own files.
    tree.erase(std::string(kSignatureTimesFile));
    return tree;
}

std::optional<failure::SignatureRefused> update_refusal(const qor::testing::UpdateReports& reports) {
    // Returns the refusal only when the last report is UpdateFailed for an update-document
    // signature. Manifest or core-file signature failures, other failures and successful runs all
    // give nothing.
    const auto* failed = reports.last_as<UpdateFailed>();
    if (!failed) return std::nullopt;
    if (const auto* s = std::get_if<failure::UpdateSignature>(&failed->failure)) return s->refusal;
    return std::nullopt;
}

}  // namespace

TEST(SignedPublication, AnUpdateAndAnInstallGoThroughEveryCheck) {
    SignedWorld world;
    const auto checked = world.check();
    const auto* found = checked.last_as<VersionChecked>();
    ASSERT_NE(found, nullptr) << checked.failure();
    ASSERT_EQ(found->patches.size(), 2u);
    EXPECT_EQ(found->latest_version, "1.0.2");

    const auto patched = world.patch(found->patches);
    const auto* done = patched.last_as<UpdateFinished>();
    ASSERT_NE(done, nullptr) << patched.failure();
    EXPECT_EQ(done->core_files, CoreFileList::Checked);
    EXPECT_TRUE(qor::testing::client_files_of(world.game) == qor::testing::client_1_0_2());

    // What qor-pack signed verifies with the minisign tool as well.
    if (std::filesystem::exists("/usr/bin/minisign")) {
        // The minisign tool reads the public key from a file, so it is written next to the secret
        // key.
        qor::testing::write_text(world.root / "publisher.pub", world.keys.public_file);
        for (const char* document : {"update/signed/version.json", "update/signed/chain/1.0.0.json", "client/manifest.json"}) {
            // -V verifies, -p names the public key and -m the signed file; the tool reads the
            // .minisig beside that file.
            const auto verified = qor::testing::run_child(
                "/usr/bin/minisign", {"-V", "-p", (world.root / "publisher.pub").string(), "-m", world.signed_file(document).string()});
            EXPECT_EQ(verified.status, 0) << document << ": " << verified.err;
        }
    }

    // A whole install into an empty folder reads the signed manifest.
    TempDir fresh;
    auto transfer = world.transfer();
    // The fresh folder keeps its own times file, so its records do not mix with the game folder's.
    transfer.trust.seen_file = signature_times_path(fresh.path());
    const auto installed = run_to_end(
        &run_full_install,
        FullInstallRequest{world.realm->url + "/client/manifest.json", {}, fresh.path(),
                           std::make_shared<std::atomic<bool>>(false), transfer}, *world.rt);
    ASSERT_NE(installed.last_as<InstallFinished>(), nullptr) << installed.failure();
    EXPECT_TRUE(qor::testing::client_files_of(fresh.path()) == qor::testing::client_1_0_0());
}

// Each case tampers with the publication; then a version check on a fresh world must end in an
// update-signature refusal naming the document and the reason. The checks also require the Chinese
// refusal wording, an unchanged game folder and no far-future time in the times file.
TEST(SignedPublication, HostileDocumentsAreRefusedAndNothingChanges) {
    // Reads, changes and rewrites a published file in place. Its signature is left alone, so it no
    // longer matches unless the case signs again.
    const auto edit = [](const std::filesystem::path& p, const std::function<void(std::string&)>& change) {
        std::string text = qor::testing::read_text(p);
        change(text);
        qor::testing::write_text(p, text);
    };
    struct Case {
        std::string name;
        std::function<void(SignedWorld&)> attack;
        std::string document;
        Reason reason;
    } cases[] = {
        {"the version record changed after signing",
         [&](SignedWorld& w) { edit(w.signed_file("update/signed/version.json"), [](std::string& t) { t += " "; }); },
         "version", Reason::Invalid},
        {"no signature beside the patch list",
         [](SignedWorld& w) { std::filesystem::remove(minisig(w.signed_file("update/signed/chain/1.0.0.json"))); },
         "1.0.0", Reason::Missing},
        {"signed by another key",
         [](SignedWorld& w) {
             // A new key pair re-signs everything while trusted still holds the first public key,
             // so every signature is by an unknown key.
             w.keys = *qor::crypto::minisign_generate(std::nullopt);
             qor::testing::write_text(w.key_file, w.keys.secret_file);
             w.sign();
         },
         "version", Reason::UnknownKey},
        {"the patch list of another version served in its place",
         [](SignedWorld& w) {
             // Both the 1.0.2 list and its own signature are copied, so the signature is genuine
             // but was made for the 1.0.2 document, not the one fetched for 1.0.0.
             const auto to = w.signed_file("update/signed/chain/1.0.0.json");
             std::filesystem::copy_file(w.signed_file("update/signed/chain/1.0.2.json"), to,
                                        std::filesystem::copy_options::overwrite_existing);
             std::filesystem::copy_file(minisig(w.signed_file("update/signed/chain/1.0.2.json")), minisig(to),
                                        std::filesystem::copy_options::overwrite_existing);
         },
         "1.0.0", Reason::OtherDocument},
        {"a malformed signature file",
         [](SignedWorld& w) { qor::testing::write_text(minisig(w.signed_file("update/signed/version.json")), "untrusted comment: x\nRW==\n"); },
         "version", Reason::Invalid},
        {"an oversized signature file",
         [](SignedWorld& w) {
             // Sixty-four KiB of one letter. The case expects Missing rather than Invalid, so a
             // signature file this large is treated as absent rather than parsed.
             qor::testing::write_text(minisig(w.signed_file("update/signed/version.json")), std::string(64 * 1024, 'A'));
         },
         "version", Reason::Missing},
        {"the patch list withheld while the record names a newer version",
         [](SignedWorld& w) {
             // Both the unsigned and the signed list are removed, so the check has no list that
             // reaches the newer version the record names.
             std::filesystem::remove(w.signed_file("update/chain.json"));
             std::filesystem::remove(w.signed_file("update/signed/chain/1.0.0.json"));
         },
         "1.0.0", Reason::Incomplete},
        {"a freshly signed patch list that stops short of the newest version",
         [](SignedWorld& w) {
             // An empty list with a valid, newly dated signature for the 1.0.0 path. The signature
             // itself is sound, yet the list cannot lead to 1.0.2, so it is refused as incomplete.
             const auto list = w.signed_file("update/signed/chain/1.0.0.json");
             qor::testing::write_text(list, "[]");
             qor::testing::write_text(
                 minisig(list),
                 w.signature("[]", "timestamp:" + std::to_string(now_seconds() + 60) +
                                       "\tfile:1.0.0\tpath:/api/v1/client/version/1.0.0"));
         },
         "1.0.0", Reason::Incomplete},
        // Signatures are bound to the path they are served at, not only to
        // the last segment: a staging copy signed with the same key is
        // another document at the production address.
        {"the staging copy's version record served at the production path",
         [](SignedWorld& w) {
             // Signing with the update URL under /beta binds the version record to a /beta path.
             // The realm still serves it at the root, where that path does not match.
             w.publisher.pack({"sign", w.publisher.publish.string(), "--key", w.key_file.string(), "--update-url",
                               w.realm->url + "/beta", "--content-url", w.realm->url});
         },
         "version", Reason::OtherDocument},
        {"a version record signed before paths were bound (no path:)",
         [](SignedWorld& w) {
             // No path: field at all, so the signature is refused as unbound despite a valid
             // timestamp and expiry.
             w.sign_version_record("timestamp:" + std::to_string(now_seconds()) + "\tfile:version\texpires:" +
                                   std::to_string(now_seconds() + kDay));
         },
         "version", Reason::Unbound},
        // The version record expires, so an old copy cannot freeze a player.
        {"a version record without expires:",
         [](SignedWorld& w) {
             // A path but no expires:, refused as unbound in the same way.
             w.sign_version_record("timestamp:" + std::to_string(now_seconds()) +
                                   "\tfile:version\tpath:/api/v1/client/version");
         },
         "version", Reason::Unbound},
        {"a version record that expired a minute ago",
         [](SignedWorld& w) { w.sign_version_record(version_comment(now_seconds() - 30 * kDay, now_seconds() - 60)); },
         "version", Reason::Expired},
        {"a version record whose expires: is not a time",
         [](SignedWorld& w) {
             // -1 is not an unsigned time, so the comment is refused as invalid rather than
             // expired.
             w.sign_version_record("timestamp:" + std::to_string(now_seconds()) +
                                   "\tfile:version\tpath:/api/v1/client/version\texpires:-1");
         },
         "version", Reason::Invalid},
        // A clock mistake of the publisher's is refused, never recorded.
        {"a version record dated two days ahead of the clock",
         [](SignedWorld& w) { w.sign_version_record(version_comment(now_seconds() + 2 * kDay, now_seconds() + 30 * kDay)); },
         "version", Reason::FromFuture},
        {"a patch list dated timestamp:99999999999",
         [](SignedWorld& w) {
             // The timestamp lies far beyond the current time, so the list is refused as from the
             // future. The loop below also checks that this value never reaches the times file.
             const auto list = w.signed_file("update/signed/chain/1.0.0.json");
             qor::testing::write_text(minisig(list), w.signature(qor::testing::read_text(list),
                                                                 "timestamp:99999999999\tfile:1.0.0\tpath:/api/v1/client/version/1.0.0"));
         },
         "1.0.0", Reason::FromFuture},
        {"a patch item without its SHA-256",
         [&](SignedWorld& w) {
             // "sha256" with its quotes is eight characters, as is "sha-xx", so each replace swaps
             // the key in place. The search restarts from the start and ends once no key is left.
             edit(w.signed_file("update/chain.json"), [](std::string& t) {
                 for (auto at = t.find("\"sha256\""); at != std::string::npos; at = t.find("\"sha256\"")) t.replace(at, 8, "\"sha-xx\"");
             });
             // Re-signing after the edit makes the signature valid, so the refusal comes from the
             // missing digest on 1.0.1's item.
             w.sign();
         },
         "1.0.1", Reason::NoDigest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each case, so one attack's files, keys or recorded times never reach the
        // next.
        SignedWorld world;
        c.attack(world);
        // Taken after the attack, which touches only the publication, so any later difference
        // comes from the check itself.
        const Tree before = game_files(world.game);
        const auto checked = world.check();
        const auto refusal = update_refusal(checked);
        ASSERT_TRUE(refusal.has_value()) << checked.failure();
        EXPECT_EQ(refusal->document, c.document);
        EXPECT_EQ(refusal->reason, c.reason) << checked.failure();
        // failure() yields the Simplified Chinese text, and every case must carry its
        // update-signature wording.
        EXPECT_NE(checked.failure().find("更新信息签名无效"), std::string::npos) << checked.failure();
        EXPECT_TRUE(game_files(world.game) == before);
        // A refused signature's time is never recorded.
        const std::string seen = qor::testing::read_text(signature_times_path(world.game));
        EXPECT_EQ(seen.find("99999999999"), std::string::npos) << seen;
    }
}

// The first check records an accepted timestamp. A valid signature dated an hour earlier is then
// refused as replayed, and one dated 60 seconds ahead of now is newer than the record and
// accepted.
TEST(SignedPublication, AnOlderSignatureThanOneAcceptedIsARefusedReplay) {
    SignedWorld world;
    ASSERT_NE(world.check().last_as<VersionChecked>(), nullptr);
    // An old copy of the version record, validly signed an hour before.
    const auto now = now_seconds();
    world.sign_version_record(version_comment(now - 3600, now + kDay));
    const auto replayed = world.check();
    const auto refusal = update_refusal(replayed);
    ASSERT_TRUE(refusal.has_value()) << replayed.failure();
    EXPECT_EQ(refusal->reason, Reason::Replayed);
    // A newer one is taken again.
    world.sign_version_record(version_comment(now + 60, now + kDay));
    EXPECT_NE(world.check().last_as<VersionChecked>(), nullptr);
}

TEST(SignedPublication, AFutureTimeIsNeverRecordedAndOneAlreadyRecordedIsDropped) {
    SignedWorld world;
    // A record written before such times were refused: one publication
    // dated 99999999999 made every real one look like an old copy.
    const std::string address = world.realm->url + "/api/v1/client", lists = address + "/version";
    // The times file maps an address to an object of document name and timestamp. Seeding both
    // entries with a far-future value reproduces a record that would make every real signature
    // look older.
    qor::testing::write_text(signature_times_path(world.game), "{\"" + address + "\":{\"version\":99999999999},\"" +
                                                                   lists + "\":{\"1.0.0\":99999999999}}");
    // The check succeeds, so the future times are dropped instead of being compared against. The
    // rewritten record then holds times no later than now.
    const auto recovered = world.check();
    ASSERT_NE(recovered.last_as<VersionChecked>(), nullptr) << recovered.failure();
    auto seen = nlohmann::json::parse(qor::testing::read_text(signature_times_path(world.game)));
    ASSERT_TRUE(seen[address]["version"].is_number_unsigned()) << seen.dump();
    const auto accepted = seen[address]["version"].get<std::uint64_t>();
    EXPECT_LE(accepted, now_seconds());
    ASSERT_TRUE(seen[lists]["1.0.0"].is_number_unsigned()) << seen.dump();
    EXPECT_LE(seen[lists]["1.0.0"].get<std::uint64_t>(), now_seconds());

    // A day ahead is the limit: two days ahead is refused and names the day,
    // and the record keeps the time it had.
    const auto now = now_seconds();
    // Signed two days ahead, the record is refused and the text names that UTC day; the recorded
    // time stays the one accepted above. Signed one hour ahead below, it is accepted.
    world.sign_version_record(version_comment(now + 2 * kDay, now + 30 * kDay));
    const auto refused = world.check();
    const auto refusal = update_refusal(refused);
    ASSERT_TRUE(refusal.has_value()) << refused.failure();
    EXPECT_EQ(refusal->reason, Reason::FromFuture);
    EXPECT_NE(refused.failure().find(utc_day(now + 2 * kDay)), std::string::npos) << refused.failure();
    seen = nlohmann::json::parse(qor::testing::read_text(signature_times_path(world.game)));
    EXPECT_EQ(seen[address]["version"].get<std::uint64_t>(), accepted);
    // An hour ahead (a publisher's clock a little fast) is still taken.
    world.sign_version_record(version_comment(now + 3600, now + 30 * kDay));
    EXPECT_NE(world.check().last_as<VersionChecked>(), nullptr);
}

TEST(SignedPublication, AnExpiredVersionRecordIsRefusedNamingTheDayUntilItIsSignedAgain) {
    // An expired record is refused again on every check, once per language here, and each
    // language's text names the UTC day it expired. Re-signing with qor-pack's defaults clears the
    // refusal.
    SignedWorld world;
    const auto now = now_seconds();
    world.sign_version_record(version_comment(now - 3 * kDay, now - 3600));
    for (const auto language : qor::texts::kAllLanguages) {
        SCOPED_TRACE(qor::texts::language_name(language));
        const auto refused = world.check();
        const auto refusal = update_refusal(refused);
        ASSERT_TRUE(refusal.has_value()) << refused.failure();
        EXPECT_EQ(refusal->reason, Reason::Expired);
        // The same failure value is rendered with each language's table, and every one must show
        // the date in the utc_day form.
        const std::string words = failure_text(refused.last_as<UpdateFailed>()->failure, qor::texts::status_texts_for(language));
        EXPECT_NE(words.find(utc_day(now - 3600)), std::string::npos) << words;
    }
    // The publisher signs on schedule (qor-pack's default: 30 days ahead).
    world.sign();
    const auto found = world.check();
    ASSERT_NE(found.last_as<VersionChecked>(), nullptr) << found.failure();
    // minisign_verify returns the trusted comment when the signature matches the trusted key. The
    // expiry is read from that comment.
    const auto comment = qor::crypto::minisign_verify(
        qor::crypto::as_bytes(qor::testing::read_text(world.signed_file("update/signed/version.json"))),
        qor::testing::read_text(minisig(world.signed_file("update/signed/version.json"))), std::vector{world.trusted});
    ASSERT_TRUE(comment.has_value());
    const auto at = comment->find("\texpires:");
    ASSERT_NE(at, std::string::npos) << *comment;
    // "\texpires:" is nine characters, so the number starts right after it; stoull stops at the
    // first non-digit.
    const auto expires = std::stoull(comment->substr(at + 9));
    // The bounds bracket the signing moment: no earlier than 30 days from the test's start less a
    // minute, and no later than 30 days from now.
    EXPECT_GE(expires, now + 30 * kDay - 60);
    EXPECT_LE(expires, now_seconds() + 30 * kDay);
}

TEST(SignedPublication, OneCallSignsAServiceAndAContentHostAtDifferentAddresses) {
    // The service and the content host are two listen addresses of one dev server. Signing with
    // separate --update-url and --content-url must point patch URLs at the content host and keep
    // /api/ requests on the service. It must also bind the manifest to the content host's path.
    SignedWorld world;
    // The same server answers on a second address, standing in for a
    // content host of its own: the update service is asked at 127.0.0.1,
    // the patches and the manifest fetched from 127.0.0.2. (Realms record
    // the log in turn: the old one goes first.)
    world.realm.reset();
    world.realm = std::make_unique<Realm>(false, [&](qor::devserver::ServerOptions& o) {
        o.publish_dir = world.publisher.publish;
        o.listen = {"127.0.0.1", "127.0.0.2"};
    });
    const std::string service = world.realm->url;
    const std::string content = "http://127.0.0.2" + service.substr(service.rfind(':'));
    world.publisher.pack({"sign", world.publisher.publish.string(), "--key", world.key_file.string(), "--update-url",
                          service, "--content-url", content});
    const auto checked = world.check();
    const auto* found = checked.last_as<VersionChecked>();
    ASSERT_NE(found, nullptr) << checked.failure();
    ASSERT_EQ(found->patches.size(), 2u);
    EXPECT_TRUE(found->patches.front().download_url.starts_with(content + "/patches/")) << found->patches.front().download_url;
    const auto patched = run_to_end(&run_patch_update,
                                    PatchRunRequest{service, content + "/client/manifest.json", {}, found->patches,
                                                    world.game, world.transfer()},
                                    *world.rt);
    ASSERT_NE(patched.last_as<UpdateFinished>(), nullptr) << patched.failure();
    bool patch_from_content = false;
    for (const auto& r : world.realm->server->requests()) {
        if (r.path.starts_with("/patches/")) patch_from_content = patch_from_content || r.local_address == "127.0.0.2";
        if (r.path.starts_with("/api/")) EXPECT_EQ(r.local_address, "127.0.0.1") << r.path;
    }
    EXPECT_TRUE(patch_from_content);

    // The manifest is bound to the content host's path: signed for a
    // content host under /beta, it is refused at the root.
    TempDir fresh;
    auto transfer = world.transfer();
    transfer.trust.seen_file = signature_times_path(fresh.path());
    // A closure, so the identical probe runs before and after the manifest is re-signed.
    const auto probe = [&] {
        return run_to_end(&run_install_probe, InstallProbeRequest{content + "/client/manifest.json", {}, fresh.path(), transfer},
                          *world.rt);
    };
    const auto probed = probe();
    EXPECT_EQ(probed.last_as<UpdateFailed>(), nullptr) << probed.failure();
    // Re-signed for a content URL under /beta, the manifest served at the root no longer matches.
    // The refusal's detail gives the path it was signed for.
    world.publisher.pack({"sign", world.publisher.publish.string(), "--key", world.key_file.string(), "--update-url",
                          service, "--content-url", content + "/beta"});
    const auto refused = probe();
    const auto* failed = refused.last_as<UpdateFailed>();
    ASSERT_NE(failed, nullptr);
    ASSERT_TRUE(std::holds_alternative<failure::ManifestSignature>(failed->failure)) << refused.failure();
    EXPECT_EQ(std::get<failure::ManifestSignature>(failed->failure).refusal.reason, Reason::OtherDocument);
    EXPECT_EQ(std::get<failure::ManifestSignature>(failed->failure).refusal.detail, "/beta/client/manifest.json");
}

TEST(SignedPublication, ArchivesAndTheOtherDocumentsAreBoundToo) {
    // After one accepted check, four damaged documents each fail their own run, and the game
    // folder ends as it started.
    SignedWorld world;
    const auto found = world.check();
    ASSERT_NE(found.last_as<VersionChecked>(), nullptr) << found.failure();
    const Tree before = game_files(world.game);

    // A patch whose bytes do not match the SHA-256 of its signed item.
    const auto archive = world.publisher.publish / "patches/1.0.1.zip";
    std::string bytes = qor::testing::read_text(archive);
    // Flipping one bit in the middle keeps the size but changes the SHA-256, which then disagrees
    // with the signed item.
    bytes[bytes.size() / 2] ^= 0x20;
    qor::testing::write_text(archive, bytes);
    const auto patched = world.patch(found.last_as<VersionChecked>()->patches);
    const auto* failed = patched.last_as<UpdateFailed>();
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(std::holds_alternative<failure::PatchDigestMismatch>(failed->failure)) << patched.failure();

    // A patch item without a digest is refused by the patch run itself.
    auto unsigned_item = found.last_as<VersionChecked>()->patches;
    // The items come from the accepted check, and only the first digest is dropped, in memory. The
    // patch run must refuse even though no published file changed.
    unsigned_item.front().sha256.reset();
    const auto refused = world.patch(unsigned_item);
    ASSERT_TRUE(update_refusal(refused).has_value()) << refused.failure();
    EXPECT_EQ(update_refusal(refused)->reason, Reason::NoDigest);

    // A core-file list changed after signing fails the check.
    qor::testing::write_text(world.signed_file("update/signed/integrity.json"), "{\"files\":[]}");
    // The integrity task reports the unsigned list as a CoreFiles failure whose problem is a
    // SignatureRefused, with its own Chinese wording.
    const auto verified = run_to_end(&run_integrity_task,
                                     IntegrityCheckRequest{world.realm->url, world.game, "1.0.0", world.transfer()}, *world.rt);
    const auto* core = verified.last_as<UpdateFailed>();
    ASSERT_NE(core, nullptr);
    ASSERT_TRUE(std::holds_alternative<failure::CoreFiles>(core->failure));
    EXPECT_TRUE(std::holds_alternative<failure::SignatureRefused>(std::get<failure::CoreFiles>(core->failure).problem));
    EXPECT_NE(verified.failure().find("核心文件列表签名无效"), std::string::npos) << verified.failure();

    // A manifest changed after signing refuses the install.
    qor::testing::write_text(world.signed_file("client/manifest.json"), qor::testing::read_text(world.signed_file("client/manifest.json")) + "\n");
    TempDir fresh;
    // A trailing newline changes the manifest's bytes. The install probe must refuse before
    // writing anything, leaving the fresh folder empty.
    const auto probed = run_to_end(
        &run_install_probe, InstallProbeRequest{world.realm->url + "/client/manifest.json", {}, fresh.path(), world.transfer()},
        *world.rt);
    const auto* manifest = probed.last_as<UpdateFailed>();
    ASSERT_NE(manifest, nullptr);
    EXPECT_TRUE(std::holds_alternative<failure::ManifestSignature>(manifest->failure)) << probed.failure();
    EXPECT_NE(probed.failure().find("客户端清单签名无效"), std::string::npos) << probed.failure();
    EXPECT_TRUE(std::filesystem::is_empty(fresh.path()));

    EXPECT_TRUE(game_files(world.game) == before);
}

// With no trust configured, signatures are not required, so an unsigned publication still updates.
// The same files checked with the world's key are refused as Missing.
TEST(SignedPublication, WithoutAKeyAnUnsignedPublicationIsTakenAsBefore) {
    SignedWorld world;
    std::filesystem::remove_all(world.publisher.publish / "update/signed");
    auto transfer = world.transfer();
    transfer.trust = {};
    const auto checked =
        run_to_end(&run_version_check, VersionCheckRequest{world.realm->url, "1.0.0", world.game, transfer}, *world.rt);
    ASSERT_NE(checked.last_as<VersionChecked>(), nullptr) << checked.failure();
    // With the key, the same unsigned publication is refused.
    const auto refusal = update_refusal(world.check());
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->reason, Reason::Missing);
    // A key configured but unreadable leaves signing on: nothing is trusted.
    world.sign();
    // An empty key list with the third field set keeps verification on. The fresh signatures then
    // match no key and are refused as UnknownKey.
    transfer.trust = {{}, signature_times_path(world.game), true};
    const auto unreadable_key =
        run_to_end(&run_version_check, VersionCheckRequest{world.realm->url, "1.0.0", world.game, transfer}, *world.rt);
    ASSERT_TRUE(update_refusal(unreadable_key).has_value()) << unreadable_key.failure();
    EXPECT_EQ(update_refusal(unreadable_key)->reason, Reason::UnknownKey);
}

TEST(SignedPublication, ARepairTakesBytesOnlyFromArchivesMatchingTheirSignedDigest) {
    // A repair restores a deleted file of a 1.0.2 client from the published packages. It must
    // refuse an archive that is well formed but does not match its signed SHA-256.
    SignedWorld world;
    qor::testing::write_tree(world.game, qor::testing::client_1_0_2());
    ASSERT_TRUE(write_client_version(world.game, "1.0.2").has_value());
    std::filesystem::remove(world.game / "bin/render.dll");
    RepairRequest request;
    request.update_api_url = world.realm->url;
    request.manifest_url = world.realm->url + "/client/manifest.json";
    request.game_dir = world.game;
    request.initial_game_version = "1.0.2";
    request.transfer = world.transfer();

    // The package holding the file, swapped for a well-formed archive with
    // other bytes under the same name: its directory and CRC agree, its
    // SHA-256 is not the signed one.
    std::filesystem::path package;
    // Finds the package that lists bin/render.dll; if several do, the last one iterated is kept.
    for (const auto& e : std::filesystem::directory_iterator(world.publisher.publish / "client/packages")) {
        const auto names = qor::testing::zip_entry_names(e.path());
        if (std::find(names.begin(), names.end(), "bin/render.dll") != names.end()) package = e.path();
    }
    ASSERT_FALSE(package.empty());
    const std::string original = qor::testing::read_text(package);
    // A new zip whose directory and CRC agree but whose bytes differ, so only the SHA-256 check
    // can tell it apart.
    qor::testing::write_zip(package, {{"bin/render.dll", "not the publisher's bytes"}});
    const auto refused = run_to_end(&run_client_repair, request, *world.rt);
    ASSERT_NE(refused.last_as<UpdateFailed>(), nullptr);
    // The refused run leaves the deleted file absent.
    EXPECT_FALSE(std::filesystem::exists(world.game / "bin/render.dll"));

    // The publisher's own archive repairs it.
    qor::testing::write_text(package, original);
    // With the original bytes back, the same request repairs the folder, and it matches the 1.0.2
    // client.
    const auto repaired = run_to_end(&run_client_repair, request, *world.rt);
    ASSERT_NE(repaired.last_as<RepairFinished>(), nullptr) << repaired.failure();
    EXPECT_TRUE(qor::testing::client_files_of(world.game) == qor::testing::client_1_0_2());
}
