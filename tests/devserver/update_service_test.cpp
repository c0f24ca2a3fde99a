// The update service and the published files of qor-devserver --publish.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "devserver/published_folder.hpp"
#include "devserver/raw_connection.hpp"
#include "devserver/dev_server_realm.hpp"

using namespace qor;
using qor::testing::PublishedFolder;
using qor::testing::raw_exchange;
using qor::testing::DevServerRealm;
using Json = nlohmann::json;

namespace {

// A realm publishing a fresh folder.
struct PublishingRealm : DevServerRealm {
    PublishedFolder folder{dir / "pub"};
    PublishingRealm() { options.publish_dir = folder.root; }
};

// Folds a failed request, a non-200 status and an unparsable body into a value no expected
// document equals. The first two give a null Json, and the last gives the discarded value that
// parse returns when exceptions are off.
Json get_json(const DevServerRealm& realm, const std::string& path) {
    auto res = realm.client().Get(path);
    if (!res || res->status != 200) return Json();
    return Json::parse(res->body, nullptr, false);
}

}  // namespace

// Each case needs its own realm because public_url and the version document must be in place
// before start(). A relative downloadUrl, with or without a leading slash, is joined to public_url
// or else to the server's base URL. An absolute one passes through, and an empty one stays empty.
TEST(DevServerUpdateService, VersionAnswersWithAnAbsoluteDownloadUrl) {
    const struct {
        std::string public_url;  // empty: the server's own
        std::string published;
        std::string expected;  // "{base}" stands for the server's own base URL
    } cases[] = {
        {"", "patches/1.0.3.zip", "{base}/patches/1.0.3.zip"},
        {"", "/patches/1.0.3.zip", "{base}/patches/1.0.3.zip"},
        {"", "https://mirror.test/x.zip", "https://mirror.test/x.zip"},
        {"https://cdn.test/realm/", "patches/1.0.3.zip", "https://cdn.test/realm/patches/1.0.3.zip"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.published + " against " + c.public_url);
        PublishingRealm realm;
        realm.options.public_url = c.public_url;
        // Written before start(). Only downloadUrl varies between cases; the other three members
        // must come back unchanged.
        realm.folder.write("update/version.json",
                           Json{{"version", "1.0.3"}, {"downloadUrl", c.published}, {"description", "Newest"},
                                {"forceUpdate", true}}
                               .dump());
        realm.start();
        const Json version = get_json(realm, "/api/v1/client/version");
        std::string expected = c.expected;
        if (expected.starts_with("{base}")) expected.replace(0, 6, realm.base_url());
        EXPECT_EQ(version, (Json{{"version", "1.0.3"}, {"downloadUrl", expected}, {"description", "Newest"},
                                 {"forceUpdate", true}}));
        // Only addresses on this server are fetched back. Cutting base_url() off the front leaves
        // /patches/1.0.3.zip, which must serve patch_103 byte for byte. The public_url case is not
        // fetched, since that host is not this server.
        if (c.expected.starts_with("{base}")) {
            auto patch = realm.client().Get(expected.substr(realm.base_url().size()));
            ASSERT_TRUE(patch);
            EXPECT_EQ(patch->status, 200);
            EXPECT_EQ(patch->body, realm.folder.patch_103) << "the resolved address serves the archive";
        }
    }
}

// One realm serves every case because the published chain does not change. Asking for version v
// answers the entries after v. The newest version answers an empty array, and a version not found
// in the chain answers 404.
TEST(DevServerUpdateService, ChainIsSlicedAfterTheAskedVersion) {
    PublishingRealm realm;
    realm.start();
    // Versions go into the path as written, so the %2F case reaches the server as an escaped slash
    // and must be refused like an unknown version. An empty version leaves only a trailing slash.
    const struct {
        std::string version;  // as it goes into the path
        int status;
        std::vector<std::string> versions;
    } cases[] = {
        {"1.0.0", 200, {"1.0.1", "1.0.2", "1.0.3"}},
        {"1.0.1", 200, {"1.0.2", "1.0.3"}},
        {"1.0.2", 200, {"1.0.3"}},
        {"1.0.3", 200, {}},
        {"0.9.9", 404, {}},
        {"1.0.1%2F..", 404, {}},
        {"1.0", 404, {}},
        {"", 404, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        auto res = realm.client().Get("/api/v1/client/version/" + c.version);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        if (c.status != 200) continue;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
        std::vector<std::string> versions;
        // Only each entry's version member is collected here; the full shape of the entries is
        // compared once below.
        for (const auto& patch : Json::parse(res->body)) versions.push_back(patch.at("version"));
        EXPECT_EQ(versions, c.versions);
    }

    // Each entry carries exactly its five members, addresses made absolute.
    const Json chain = get_json(realm, "/api/v1/client/version/1.0.0");
    // Doubled braces are literal JSON braces for fmt, and {0} puts the base URL into both relative
    // addresses. The mirror address stays as published, and forceUpdate 1 stays a number, since a
    // JSON 1 does not compare equal to true.
    EXPECT_EQ(chain, Json::parse(fmt::format(R"([
        {{"version":"1.0.1","downloadUrl":"{0}/patches/1.0.1.zip","description":"first","forceUpdate":false,"sha256":"aa01"}},
        {{"version":"1.0.2","downloadUrl":"https://mirror.test/p/1.0.2.zip","description":"second","forceUpdate":1,"sha256":"aa02"}},
        {{"version":"1.0.3","downloadUrl":"{0}/patches/1.0.3.zip","description":"third","forceUpdate":false,"sha256":"aa03"}}])",
                                             realm.base_url())));
}

// The documents are read from disk per request, so the cases below change them while the server
// runs and expect the next reply to reflect each change without a restart.
TEST(DevServerUpdateService, DocumentsAreReadOnEveryRequest) {
    PublishingRealm realm;
    realm.start();
    EXPECT_EQ(get_json(realm, "/api/v1/client/integrity"),
              Json::parse(R"({"fileChecks":[{"path":"QOR.exe","md5":"0123456789abcdef0123456789abcdef"}]})"));

    // The operator republishes, or breaks the folder, while the server runs.
    const struct {
        std::string what;
        std::string file;
        std::optional<std::string> content;  // none: removed
        std::string path;
        int status;
        std::string body;  // checked when not empty
    } cases[] = {
        {"new file list", "update/integrity.json", R"({"fileChecks":[]})", "/api/v1/client/integrity", 200,
         R"({"fileChecks":[]})"},
        {"version that is not JSON is passed on", "update/version.json", "{not json", "/api/v1/client/version", 200,
         "{not json"},
        {"chain that is not a chain", "update/chain.json", R"({"patches":7})", "/api/v1/client/version/1.0.0", 500,
         ""},
        {"chain removed", "update/chain.json", std::nullopt, "/api/v1/client/version/1.0.0", 404, ""},
        {"version removed", "update/version.json", std::nullopt, "/api/v1/client/version", 404, ""},
        {"file list removed", "update/integrity.json", std::nullopt, "/api/v1/client/integrity", 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Present content overwrites the file; absent content removes it. Cases run in order
        // against one realm, so each request sees the folder as all earlier cases left it; e.g.
        // the version removal acts on the non-JSON text written before.
        if (c.content) {
            realm.folder.write(c.file, *c.content);
        } else {
            std::filesystem::remove(realm.folder.root / c.file);
        }
        auto res = realm.client().Get(c.path);
        ASSERT_TRUE(res);
        // A chain document of the wrong shape answers 500, while version text that is not JSON is
        // passed on as it is with 200. A removed document answers 404.
        EXPECT_EQ(res->status, c.status);
        // An empty expected body leaves the reply body unchecked, as for the 500 and 404 cases.
        if (!c.body.empty()) {
            EXPECT_EQ(res->body, c.body);
        }
    }
}

// The package is 300000 bytes and range ends are inclusive, so 65530-65545 is 16 bytes. bytes=-10
// means the last ten, 299990-299999, and an end past the file is clipped, so 299990-400000 also
// gives ten. A start at or past 300000 answers 416. Reversed, multiple and non-byte ranges get the
// whole file with 200.
TEST(DevServerStaticFiles, RangesAndHeadAnswerLikeAContentHost) {
    PublishingRealm realm;
    realm.start();
    const std::string& file = realm.folder.package;
    const std::size_t size = file.size();
    const struct {
        std::string method;
        std::optional<std::string> range;
        int status;
        std::string content_range;  // expected header; empty: none
        std::size_t first = 0;      // body = file[first, first + length)
        std::size_t length = 0;
    } cases[] = {
        {"GET", std::nullopt, 200, "", 0, size},
        {"GET", "bytes=100000-", 206, "bytes 100000-299999/300000", 100000, 200000},
        {"GET", "bytes=65530-65545", 206, "bytes 65530-65545/300000", 65530, 16},
        {"GET", "bytes=299990-400000", 206, "bytes 299990-299999/300000", 299990, 10},
        {"GET", "bytes=-10", 206, "bytes 299990-299999/300000", 299990, 10},
        {"GET", "bytes=0-0", 206, "bytes 0-0/300000", 0, 1},
        {"GET", "bytes=300000-", 416, "bytes */300000", 0, 0},
        {"GET", "bytes=900000-900001", 416, "bytes */300000", 0, 0},
        // Ranges this server does not serve are ignored, as HTTP allows.
        {"GET", "bytes=10-5", 200, "", 0, size},
        {"GET", "bytes=0-1,5-6", 200, "", 0, size},
        {"GET", "items=0-1", 200, "", 0, size},
        {"HEAD", std::nullopt, 200, "", 0, size},
        {"HEAD", "bytes=100000-", 206, "bytes 100000-299999/300000", 100000, 200000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.range.value_or("(whole)"));
        httplib::Headers headers;
        if (c.range) headers.emplace("Range", *c.range);
        auto client = realm.client();
        auto res = c.method == "HEAD" ? client.Head("/client/packages/core.zip", headers)
                                      : client.Get("/client/packages/core.zip", headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range);
        // A 416 reply is checked only for its Content-Range; the length, type and body checks
        // apply to 200 and 206.
        if (c.status == 416) continue;
        EXPECT_EQ(res->get_header_value("Accept-Ranges"), "bytes");
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/zip");
        // HEAD reports the length a GET would send, e.g. 200000 for bytes=100000-, while its own
        // body stays empty.
        EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(c.length));
        if (c.method == "HEAD") {
            EXPECT_TRUE(res->body.empty());
        } else {
            // Compared as a boolean so that a failure prints only the body size, not both byte
            // strings.
            EXPECT_TRUE(res->body == file.substr(c.first, c.length)) << "body of " << res->body.size() << " bytes";
        }
    }
}

// Before start(), sets up a folder beside the published root holding text the bodies are searched
// for. It also adds a link from the root out to that folder, and a link inside the root to a
// published patch.
TEST(DevServerStaticFiles, PathsLeavingTheFolderAreRefused) {
    PublishingRealm realm;
    const auto outside = realm.dir / "outside";
    std::filesystem::create_directories(outside);
    qor::testing::write_text(outside / "secret.txt", "not for clients");
    std::filesystem::create_directory_symlink(outside, realm.folder.root / "link-out");
    std::filesystem::create_symlink(realm.folder.root / "patches" / "1.0.3.zip", realm.folder.root / "link-in.zip");
    realm.start();

    // A percent escape of an ordinary character, such as %33 for 3, is decoded and served. Dot
    // segments, escaped dots or separators, backslashes, a doubled leading slash, a NUL and a
    // broken escape answer 400. The link leading out answers 403, missing files and folders answer
    // 404, and an absolute-form target is served.
    const struct {
        std::string target;
        int status;
    } cases[] = {
        {"/patches/1.0.3.zip", 200},
        {"/patches/1.0.%33.zip", 200},
        {"/link-in.zip", 200},
        {"/../outside/secret.txt", 400},
        {"/patches/../../outside/secret.txt", 400},
        {"/%2e%2e/outside/secret.txt", 400},
        {"/patches/..%2F..%2Foutside%2Fsecret.txt", 400},
        {"//etc/passwd", 400},
        {"/./patches/1.0.3.zip", 400},
        {"/patches%5C..%5C..%5Coutside", 400},
        {"/a%00b", 400},
        {"/a%zz", 400},
        {"/link-out/secret.txt", 403},
        {"/missing.zip", 404},
        {"/patches", 404},
        {"/patches/", 404},
        {"/", 404},
        {"http://127.0.0.1/patches/1.0.3.zip", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // raw_exchange sends the request line exactly as built, so every target reaches the server
        // without client-side normalising or encoding.
        auto res = raw_exchange(realm.port, "GET " + c.target + " HTTP/1.1\r\nHost: realm\r\nConnection: close\r\n\r\n");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        // Whatever the status, no body may contain the outside file's text.
        EXPECT_EQ(res->body.find("not for clients"), std::string::npos);
    }
}

// Without publish_dir the update routes and published files answer 404, while the game-server-ip
// route still answers its configured text.
TEST(DevServerStaticFiles, WithoutAPublishedFolderOnlyTheGameApiAnswers) {
    DevServerRealm realm;
    realm.options.game_server_ip = "10.9.8.7";
    realm.start();
    for (const std::string path :
         {"/api/v1/client/version", "/api/v1/client/version/1.0.0", "/api/v1/client/integrity", "/client/manifest.json"}) {
        auto res = realm.client().Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
    }
    auto ip = realm.client().Get("/api/v1/game-server-ip");
    ASSERT_TRUE(ip);
    EXPECT_EQ(ip->body, "10.9.8.7");
}

TEST(DevServerStaticFiles, ADatabaseInsideThePublishedFolderIsRefused) {
    // (publish folder, database) relative to a fresh folder holding pub/ and
    // the links each row needs; refused rows must not start or create the file.
    const struct {
        std::string what;
        std::string publish;
        std::string database;
        bool refused;
    } cases[] = {
        {"at the folder's top", "pub", "pub/realm.db", true},
        {"in a subfolder", "pub", "pub/client/realm.db", true},
        {"spelt with ..", "pub", "elsewhere/../pub/realm.db", true},
        {"the folder published through a link", "pub-link", "pub/realm.db", true},
        {"the database reached through a linked folder", "pub", "db-folder-link/realm.db", true},
        {"the database a link into the folder", "pub", "realm-link.db", true},
        {"beside the folder", "pub", "realm.db", false},
        {"in a folder whose name only starts like it", "pub", "pub2/realm.db", false},
    };
    // Every case rebuilds the same links: pub-link and db-folder-link lead to pub, and
    // realm-link.db leads to pub/realm.db. Refusal must hold however the path reaches the folder,
    // through .. or either link. pub2 shares only a name prefix with pub and is accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DevServerRealm realm;
        PublishedFolder folder(realm.dir / "pub");
        std::filesystem::create_directories(realm.dir / "elsewhere");
        std::filesystem::create_directories(realm.dir / "pub2");
        std::filesystem::create_directory_symlink(folder.root, realm.dir / "pub-link");
        std::filesystem::create_directory_symlink(folder.root, realm.dir / "db-folder-link");
        // realm-link.db points at a file that does not exist yet; a refused start must not create
        // it through the link.
        std::filesystem::create_symlink(folder.root / "realm.db", realm.dir / "realm-link.db");
        realm.options.publish_dir = realm.dir / c.publish;
        realm.options.database = realm.dir / c.database;

        // Built directly rather than through realm.start(), which asserts that the start succeeds.
        devserver::GameServer server(realm.options);
        auto started = server.start();
        EXPECT_EQ(started.has_value(), !c.refused);
        if (c.refused && !started) {
            // The error must name the reason, and neither database location inside the folder may
            // have been created.
            EXPECT_NE(started.error().find("inside the published folder"), std::string::npos) << started.error();
            EXPECT_FALSE(std::filesystem::exists(folder.root / "realm.db"));
            EXPECT_FALSE(std::filesystem::exists(folder.root / "client" / "realm.db"));
        }
    }
}

TEST(DevServerStaticFiles, TheDatabaseIsNeverServedWhateverPathReachesIt) {
    PublishingRealm realm;
    realm.start();
    // Registering writes the database, so its -wal file exists before the links below are made.
    ASSERT_EQ(realm.command("regedit|alice_1|" + crypto::md5_hex("pw") + "|"), "success");
    const std::string db = realm.options.database.string();
    ASSERT_TRUE(std::filesystem::exists(db + "-wal"));
    // Placed after start-up, where the configuration check cannot see them.
    const auto& pub = realm.folder.root;
    // Hard links give the database and its -wal and -shm files other names inside the folder, two
    // of them replacing update documents. Each such name must still answer 404.
    std::filesystem::create_hard_link(db, pub / "accounts.bin");
    std::filesystem::create_hard_link(db + "-wal", pub / "client" / "recent.bin");
    std::filesystem::create_hard_link(db + "-shm", pub / "client" / "shared.bin");
    std::filesystem::remove(pub / "update" / "integrity.json");
    std::filesystem::create_hard_link(db, pub / "update" / "integrity.json");
    std::filesystem::remove(pub / "update" / "version.json");
    // Symbolic links to the database answer 404 as an update document and 403 as a published file.
    std::filesystem::create_symlink(db, pub / "update" / "version.json");
    std::filesystem::create_symlink(db, pub / "realm.db");

    const struct {
        std::string target;
        int status;
    } cases[] = {
        {"/accounts.bin", 404},
        {"/accounts%2Ebin", 404},
        {"/client/recent.bin", 404},
        {"/client/shared.bin", 404},
        {"/api/v1/client/integrity", 404},
        {"/api/v1/client/version", 404},
        {"/realm.db", 403},
        {"/patches/1.0.3.zip", 200},
    };
    for (const auto& c : cases) {
        for (const std::string method : {"GET", "HEAD"}) {
            SCOPED_TRACE(method + " " + c.target);
            auto res = raw_exchange(realm.port, method + " " + c.target + " HTTP/1.1\r\nHost: realm\r\nConnection: close\r\n\r\n");
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, c.status);
            // Neither the SQLite header text nor the registered name may appear in any body, for
            // GET or HEAD.
            EXPECT_EQ(res->body.find("SQLite format"), std::string::npos);
            EXPECT_EQ(res->body.find("alice_1"), std::string::npos);
            if (c.status != 200) {
                // Refusals must announce bodies under 100 bytes, for HEAD as well as GET.
                EXPECT_LT(std::stoull(res->headers["content-length"]), 100u);
            }
        }
    }
}
