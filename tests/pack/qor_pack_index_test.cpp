// Entry indexes added by qor-pack index and qor-pack sign to a publication
// made before them, and served by qor-devserver --publish for a ranged read.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "crypto/digest.hpp"
#include "crypto/minisign.hpp"
#include "devserver/dev_server_realm.hpp"
#include "documents/entry_index.hpp"
#include "documents/manifest.hpp"
#include "documents/signatures.hpp"
#include "documents/update_service.hpp"
#include "support/file_tree.hpp"
#include "support/publisher.hpp"

using qor::testing::Publisher;
using qor::testing::read_text;
using qor::testing::Tree;
using qor::testing::write_text;
using OrderedJson = nlohmann::ordered_json;
namespace stdfs = std::filesystem;
namespace documents = qor::documents;

namespace {

// The publication as a launcher before entry indexes saw it written: no
// index files, no index members.
void strip_indexes(const stdfs::path& out) {
    for (const auto& item : stdfs::recursive_directory_iterator(out)) {
        if (item.path().filename().string().ends_with(".index.json")) stdfs::remove(item.path());
    }
    for (const auto& [document, list] : {std::pair{"client/manifest.json", "packages"}, std::pair{"update/chain.json", "patches"}}) {
        OrderedJson json = OrderedJson::parse(read_text(out / document));
        for (auto& item : json[list]) {
            item.erase("index");
            item.erase("indexSha256");
        }
        write_text(out / document, json.dump(2) + "\n");
    }
}


}  // namespace

TEST(QorPackIndex, AnOldPublicationGetsTheIndexesQorPackWritesAndIsSignedWithThem) {
    Publisher publisher;
    qor::testing::publish_three_versions(publisher, /*delta=*/true);
    const Tree published = qor::testing::tree_of(publisher.publish);
    strip_indexes(publisher.publish);
    ASSERT_NE(qor::testing::tree_of(publisher.publish), published);

    // qor-pack index puts back exactly what client and patch wrote.
    publisher.pack({"index", publisher.publish.string()});
    EXPECT_TRUE(qor::testing::tree_of(publisher.publish) == published);
    const auto again = qor::testing::run_child(qor::testing::built::pack(), {"index", publisher.publish.string()});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("every package and patch has its entry index"), std::string::npos) << again.out;

    // Signing an old publication adds them first, and signs the documents
    // that name them.
    const auto key = publisher.root / "publisher";
    publisher.pack({"keygen", key.string()});
    strip_indexes(publisher.publish);
    const std::string base = "http://127.0.0.1:1/realm";
    publisher.pack({"sign", publisher.publish.string(), "--key", key.string() + ".key", "--base-url", base});
    for (const auto& [name, content] : published) {
        if (name.ends_with(".index.json")) EXPECT_EQ(read_text(publisher.publish / name), content) << name;
    }
    const auto trusted = qor::crypto::parse_minisign_public_key(read_text(key.string() + ".pub"));
    ASSERT_TRUE(trusted);
    const std::vector keys = {*trusted};
    const std::string manifest_body = read_text(publisher.publish / "client/manifest.json");
    EXPECT_TRUE(documents::check_signed(manifest_body, read_text(publisher.publish / "client/manifest.json.minisig"),
                                        {base + "/client/manifest.json", keys, qor::testing::unix_seconds_now()}));
    const auto manifest = documents::parse_client_manifest(manifest_body);
    ASSERT_TRUE(manifest);
    for (const auto& package : manifest->packages) EXPECT_TRUE(package.index) << package.path;

    const std::string list_body = read_text(publisher.publish / "update/signed/chain/1.0.0.json");
    EXPECT_TRUE(documents::check_signed(list_body, read_text(publisher.publish / "update/signed/chain/1.0.0.json.minisig"),
                                        {base + "/api/v1/client/version/1.0.0", keys, qor::testing::unix_seconds_now()}));
    const auto list = documents::parse_patch_list(list_body);
    ASSERT_TRUE(list && list->size() == 2);
    for (const auto& item : *list) {
        ASSERT_TRUE(item.index) << item.version;
        EXPECT_EQ(item.index->url, base + "/patches/" + item.version + ".index.json");
    }
    // What launchers will read of it holds together.
    const auto check = qor::testing::run_child(qor::testing::built::pack(),
                                               {"check", publisher.publish.string(), "--key", key.string() + ".pub",
                                                "--base-url", base});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST(QorPackIndex, TheReferenceServerServesEachIndexAndTheDirectoryItBindsByRange) {
    Publisher publisher;
    qor::testing::publish_three_versions(publisher);
    qor::testing::DevServerRealm realm;
    realm.options.publish_dir = publisher.publish;
    realm.start();
    auto client = realm.client();
    // What a repair does: the index named by the item, then the archive's
    // bytes from the directory on, bound together.
    const auto bind = [&](const std::string& index_path, const documents::EntryIndexRef& ref, const std::string& archive_path,
                          const std::string& sha256, std::uint64_t size) {
        SCOPED_TRACE(archive_path);
        const auto index = client.Get(index_path);
        ASSERT_TRUE(index && index->status == 200);
        const auto checked = documents::check_entry_index(index->body, {ref.sha256, sha256, size});
        ASSERT_TRUE(checked) << checked.error().detail;
        const auto tail = client.Get(archive_path, {{"Range", "bytes=" + std::to_string(checked->directory_offset) + "-"}});
        ASSERT_TRUE(tail && tail->status == 206);
        const auto bound = documents::bind_directory(*checked, tail->body);
        ASSERT_TRUE(bound) << bound.error().detail;
        EXPECT_FALSE(bound->directory.entries.empty());
    };

    const auto list = client.Get("/api/v1/client/version/1.0.0");
    ASSERT_TRUE(list && list->status == 200);
    const auto items = documents::parse_patch_list(list->body);
    ASSERT_TRUE(items && items->size() == 2);
    for (const auto& item : *items) {
        ASSERT_TRUE(item.index && item.sha256 && item.size) << item.version;
        ASSERT_TRUE(item.index->url.starts_with(realm.base_url() + "/")) << item.index->url;
        bind(item.index->url.substr(realm.base_url().size()), *item.index,
             item.download_url.substr(realm.base_url().size()), *item.sha256, *item.size);
    }
    const auto manifest_reply = client.Get("/client/manifest.json");
    ASSERT_TRUE(manifest_reply && manifest_reply->status == 200);
    const auto manifest = documents::parse_client_manifest(manifest_reply->body);
    ASSERT_TRUE(manifest);
    for (const auto& package : manifest->packages) {
        ASSERT_TRUE(package.index) << package.path;
        bind("/" + package.index->url, *package.index, "/" + package.path, package.sha256, package.size);
    }
}
