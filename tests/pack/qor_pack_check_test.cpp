// qor-pack check over publish folders written by the real qor-pack, each
// broken the way an operator breaks one, and a clean one.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "crypto/digest.hpp"
#include "crypto/minisign.hpp"
#include "documents/signatures.hpp"
#include "support/publisher.hpp"

using qor::testing::ChildRun;
using qor::testing::Publisher;
using qor::testing::read_text;
using qor::testing::TempDir;
using qor::testing::write_text;
using OrderedJson = nlohmann::ordered_json;
namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kAddress = "http://127.0.0.1:1";

// A signed publication of three versions with their indexes, its key pair,
// and a second key the launchers do not trust.
struct SignedPublication {
    Publisher publisher;
    stdfs::path key = publisher.root / "publisher";
    stdfs::path other_key = publisher.root / "stranger";

    SignedPublication() {
        qor::testing::publish_three_versions(publisher);
        publisher.pack({"keygen", key.string()});
        publisher.pack({"keygen", other_key.string()});
        publisher.pack({"sign", publisher.publish.string(), "--key", key.string() + ".key", "--base-url",
                        std::string(kAddress)});
    }
};

OrderedJson load_json(const stdfs::path& path) { return OrderedJson::parse(read_text(path)); }
void save_json(const stdfs::path& path, const OrderedJson& document) { write_text(path, document.dump(2) + "\n"); }

void flip_byte(const stdfs::path& path, std::size_t at) {
    std::string bytes = read_text(path);
    bytes[at] ^= 0x20;
    write_text(path, bytes);
}


// The version record signed again with the publisher's key, as if long ago:
// it expired yesterday.
void sign_expired_version_record(const stdfs::path& folder, const stdfs::path& secret_key) {
    const auto key = qor::crypto::parse_minisign_secret_key(read_text(secret_key), [] { return std::optional<std::string>(); });
    ASSERT_TRUE(key) << key.error();
    const std::string body = read_text(folder / "update/signed/version.json");
    const std::string url = std::string(kAddress) + "/api/v1/client/version";
    const auto now = qor::testing::unix_seconds_now();
    const std::string comment = qor::documents::signed_comment(
        {now - 40 * 86400, qor::documents::signed_document_name(url), qor::documents::signed_document_path(url),
         now - 86400});
    write_text(folder / "update/signed/version.json.minisig",
               qor::crypto::minisign_sign(qor::crypto::as_bytes(body), *key, comment));
}

}  // namespace

TEST(QorPackCheck, FindsWhatLaunchersWouldRefuseInBrokenPublishFolders) {
    SignedPublication publication;
    const std::string key = publication.key.string() + ".pub";
    const std::string other_key = publication.other_key.string() + ".pub";
    const struct {
        std::string what;
        std::function<void(const stdfs::path&)> change;
        std::vector<std::string> options;  // besides the folder
        int status;
        std::vector<std::string> lines;  // each a line of the output, "" for none besides the summary
    } cases[] = {
        {"the clean publication, signatures checked", [](const stdfs::path&) {},
         {"--key", key, "--base-url", std::string(kAddress)}, 0,
         {"0 that launchers would refuse, 0 warnings; signatures checked with key"}},
        {"the clean publication, without the key", [](const stdfs::path&) {}, {}, 0,
         {"0 that launchers would refuse, 0 warnings; signatures not checked (no --key)"}},
        {"a change published without signing again",
         [&](const stdfs::path& out) {
             publication.publisher.pack({"patch", publication.publisher.place(qor::testing::client_1_0_2()).string(),
                                         publication.publisher.place(qor::testing::client_1_0_0()).string(),
                                         out.string(), "--version", "1.0.3"});
         },
         {"--key", key, "--base-url", std::string(kAddress)}, 1,
         {"refused: update/version.json: not signed", "refused: client/manifest.json: not signed",
          "refused: update/chain.json (the patches after 1.0.3): not signed"}},
        {"a notice changed by hand after signing: launchers still get the signed one",
         [](const stdfs::path& out) {
             OrderedJson chain = load_json(out / "update/chain.json");
             chain["patches"][1]["description"] = "changed";
             save_json(out / "update/chain.json", chain);
         },
         {"--key", key, "--base-url", std::string(kAddress)}, 0,
         {"warning: update/signed/chain/1.0.0.json: says other than the documents now do",
          "warning: update/signed/chain/1.0.1.json: says other than the documents now do"}},
        {"a patch edited after it was published",
         [](const stdfs::path& out) { flip_byte(out / "patches/1.0.1.zip", 100); }, {}, 1,
         {"refused: patches/1.0.1.zip: its SHA-256 is not the one its document gives"}},
        {"a package deleted that the manifest still names",
         [](const stdfs::path& out) { stdfs::remove(out / "client/packages/002.zip"); }, {}, 1,
         {"refused: client/packages/002.zip: missing"}},
        {"a broken chain: a patch taken out of the middle",
         [](const stdfs::path& out) {
             OrderedJson chain = load_json(out / "update/chain.json");
             chain["patches"].erase(0);
             save_json(out / "update/chain.json", chain);
         },
         {}, 1, {"refused: update/chain.json: broken chain: 1.0.2 is a patch from 1.0.1, but the version before it is 1.0.0"}},
        {"a newest version the chain does not reach",
         [](const stdfs::path& out) {
             OrderedJson version = load_json(out / "update/version.json");
             version["version"] = "1.0.9";
             save_json(out / "update/version.json", version);
             stdfs::remove_all(out / "update/signed");
         },
         {}, 1, {"refused: update/chain.json: ", "update/version.json names version 1.0.9"}},
        {"an index overwritten by another patch's",
         [](const stdfs::path& out) { stdfs::copy_file(out / "patches/1.0.1.index.json", out / "patches/1.0.2.index.json",
                                                       stdfs::copy_options::overwrite_existing); },
         {}, 1, {"refused: patches/1.0.2.index.json: not the index its document names"}},
        {"a manifest naming another package's index",
         [](const stdfs::path& out) {
             OrderedJson manifest = load_json(out / "client/manifest.json");
             manifest["packages"][0]["index"] = manifest["packages"][1]["index"];
             manifest["packages"][0]["indexSha256"] = manifest["packages"][1]["indexSha256"];
             save_json(out / "client/manifest.json", manifest);
         },
         {}, 1, {"refused: client/packages/002.index.json: the index of another archive"}},
        {"an index file gone",
         [](const stdfs::path& out) { stdfs::remove(out / "client/packages/001.index.json"); }, {}, 1,
         {"refused: client/packages/001.index.json: the entry index of client/packages/001.zip is missing"}},
        {"a publication made before indexes: a warning only",
         [](const stdfs::path& out) {
             OrderedJson manifest = load_json(out / "client/manifest.json");
             for (auto& package : manifest["packages"]) {
                 package.erase("index");
                 package.erase("indexSha256");
             }
             save_json(out / "client/manifest.json", manifest);
         },
         {}, 0, {"warning: client/packages/001.zip: no entry index", "0 that launchers would refuse, "}},
        {"the manifest edited after signing",
         [](const stdfs::path& out) {
             OrderedJson manifest = load_json(out / "client/manifest.json");
             manifest["base_url"] = "";
             manifest["total_download_size"] = 1;
             save_json(out / "client/manifest.json", manifest);
         },
         {"--key", key, "--base-url", std::string(kAddress)}, 1,
         {"refused: client/manifest.json: signature refused at http://127.0.0.1:1/client/manifest.json: not a "
          "signature of this document"}},
        {"an expired version record",
         [&](const stdfs::path& out) { sign_expired_version_record(out, publication.key.string() + ".key"); },
         {"--key", key, "--base-url", std::string(kAddress)}, 1,
         {"refused: update/version.json: signature refused at http://127.0.0.1:1/api/v1/client/version: expired on"}},
        {"checked with a key that did not sign it", [](const stdfs::path&) {},
         {"--key", other_key, "--base-url", std::string(kAddress)}, 1,
         {"refused: client/manifest.json: signature refused at http://127.0.0.1:1/client/manifest.json: signed by "
          "another key"}},
        {"checked for an address it was not signed for", [](const stdfs::path&) {},
         {"--key", key, "--base-url", "http://127.0.0.1:1/beta"}, 1,
         {"refused: update/integrity.json: signature refused at http://127.0.0.1:1/beta/api/v1/client/integrity: "
          "signed for another document or address (/api/v1/client/integrity)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir work;
        const auto out = work / "publish";
        stdfs::copy(publication.publisher.publish, out, stdfs::copy_options::recursive);
        c.change(out);
        std::vector<std::string> args = {"check", out.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ChildRun run = qor::testing::run_child(qor::testing::built::pack(), args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        for (const auto& line : c.lines) {
            EXPECT_NE(run.out.find(line), std::string::npos) << "missing: " << line << "\n" << run.out;
        }
        // One line per finding, then the summary.
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < run.out.size();) {
            const auto end = run.out.find('\n', at);
            lines.push_back(run.out.substr(at, end - at));
            at = end == std::string::npos ? run.out.size() : end + 1;
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("that launchers would refuse"), std::string::npos) << run.out;
        const auto refusals = std::ranges::count_if(lines, [](const std::string& l) { return l.starts_with("refused: "); });
        const auto warnings = std::ranges::count_if(lines, [](const std::string& l) { return l.starts_with("warning: "); });
        EXPECT_EQ(static_cast<std::size_t>(refusals + warnings) + 1, lines.size()) << run.out;
        EXPECT_EQ(refusals > 0, c.status == 1) << run.out;
    }
}
