#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "fake_game.hpp"
#include "platform/platform.hpp"
#include "storage/credentials.hpp"
#include "storage/user_protection.hpp"
#include "test_support.hpp"

using qor::storage::CredentialStorage;
using qor::testing::LogRecorder;
using qor::testing::read_text;
using qor::testing::ScopedEnv;
using qor::testing::TempDir;
using qor::testing::write_text;

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The protected array of a saved file, as its JSON text ("[1,2,...]").
std::string protected_array(const std::string& file) {
    const auto start = file.find('['), end = file.find(']');
    return file.substr(start, end - start + 1);
}

}  // namespace

TEST(UserProtection, RoundTripsAndRejectsAlteredBlobs) {
    TempDir appdata;
    ScopedEnv env("APPDATA", appdata.path().string());
    for (const std::string& plain : {std::string(), std::string("p\xc3\xa4ss \0 word", 12)}) {
        const auto blob = qor::storage::protect_for_user(bytes(plain));
        ASSERT_TRUE(blob.has_value()) << blob.error();
        EXPECT_EQ(std::search(blob->begin(), blob->end(), plain.begin(), plain.end()) == blob->end(), !plain.empty());
        const auto opened = qor::storage::unprotect_for_user(*blob);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        EXPECT_EQ(*opened, bytes(plain));

        for (const std::size_t at : {std::size_t{0}, std::size_t{5}, blob->size() - 1}) {
            auto altered = *blob;
            altered[at] ^= 0x01;
            EXPECT_FALSE(qor::storage::unprotect_for_user(altered).has_value()) << "byte " << at;
        }
        EXPECT_FALSE(qor::storage::unprotect_for_user(std::span(*blob).first(blob->size() - 1)).has_value());
    }
    EXPECT_FALSE(qor::storage::unprotect_for_user({}).has_value());

    // The secret is private to the user.
    struct stat info {};
    ASSERT_EQ(::stat((appdata / "QOR Login" / ".protection-key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(UserProtection, AnotherUsersSecretCannotOpenTheBlob) {
    TempDir first, second;
    std::vector<std::uint8_t> blob;
    {
        ScopedEnv env("APPDATA", first.path().string());
        blob = qor::storage::protect_for_user(bytes("secret")).value();
    }
    ScopedEnv env("APPDATA", second.path().string());
    EXPECT_FALSE(qor::storage::unprotect_for_user(blob).has_value()) << "no secret at all yet";
    ASSERT_TRUE(qor::storage::protect_for_user(bytes("other")).has_value());
    EXPECT_FALSE(qor::storage::unprotect_for_user(blob).has_value()) << "a different secret";

    // A secret others could read is refused rather than trusted.
    const auto secret = second / "QOR Login" / ".protection-key";
    std::filesystem::permissions(secret, std::filesystem::perms::group_read, std::filesystem::perm_options::add);
    EXPECT_FALSE(qor::storage::protect_for_user(bytes("x")).has_value());
}

TEST(Credentials, SaveWritesCompactJsonAndLoadRoundTrips) {
    TempDir appdata;
    ScopedEnv env("APPDATA", appdata.path().string());
    auto storage = CredentialStorage::create();
    ASSERT_TRUE(storage.has_value()) << storage.error();
    EXPECT_EQ(storage->path(), appdata / "QOR Login" / "credentials.dat");
    EXPECT_TRUE(std::filesystem::is_directory(appdata / "QOR Login"));
    EXPECT_FALSE(storage->exists());

    const std::string username = " pl\"ay\\er ";
    const std::string password = "päss 密码 🔑";
    LogRecorder logs;
    ASSERT_TRUE(storage->save(username, password).has_value());
    const std::string file = read_text(storage->path());
    EXPECT_TRUE(std::regex_match(
        file, std::regex(R"(\{"username":" pl\\"ay\\\\er ","password_encrypted":\[\d+(,\d+)*\],"remember":true\})")))
        << file;
    const auto loaded = storage->load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->username, username);
    EXPECT_EQ(loaded->password, password);

    EXPECT_TRUE(logs.contains(qor::log::Level::Info, "Credentials saved"));
    EXPECT_TRUE(logs.contains(qor::log::Level::Info, "Credentials loaded"));
    EXPECT_FALSE(logs.contains_substring(password));

    // Each save protects afresh.
    ASSERT_TRUE(storage->save(username, password).has_value());
    EXPECT_NE(protected_array(read_text(storage->path())), protected_array(file));

    storage->remove();
    EXPECT_FALSE(storage->exists());
    storage->remove();  // already gone: still fine
}

TEST(Credentials, LoadRejectsUnusableFiles) {
    TempDir appdata;
    ScopedEnv env("APPDATA", appdata.path().string());
    const auto storage = CredentialStorage::create().value();
    ASSERT_TRUE(storage.save("player", "pw").has_value());
    const std::string good = protected_array(read_text(storage.path()));
    const auto invalid_utf8 = qor::storage::protect_for_user(bytes("pw\xff")).value();
    std::string invalid_array = "[";
    for (const auto b : invalid_utf8) invalid_array += std::to_string(b) + ",";
    invalid_array.back() = ']';

    struct Case {
        std::string name;
        std::optional<std::string> content;  // nullopt: no file
        std::string error;                    // "" : loads as player/pw; else the error's beginning
    } cases[] = {
        {"any layout, key order and extra keys",
         "{ \"remember\" : true,\n \"extra\": 1, \"password_encrypted\": " + good + ", \"username\": \"player\" }\n",
         ""},
        {"remember false", R"({"username":"player","password_encrypted":)" + good + R"(,"remember":false})",
         "User chose not to remember credentials"},
        {"bytes protected elsewhere", R"({"username":"player","password_encrypted":[1,2,3,4],"remember":true})",
         "Failed to decrypt password with DPAPI"},
        {"password not UTF-8", R"({"username":"player","password_encrypted":)" + invalid_array + R"(,"remember":true})",
         "invalid utf-8"},
        {"missing key", R"({"username":"player","password_encrypted":)" + good + "}", "missing field `remember`"},
        {"byte out of range", R"({"username":"player","password_encrypted":[256],"remember":true})", "invalid value"},
        {"wrong type", R"({"username":7,"password_encrypted":[],"remember":true})", "invalid type"},
        {"not JSON", "username=player", "[json.exception.parse_error"},
        {"no file", std::nullopt, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(storage.path());
        if (c.content) write_text(storage.path(), *c.content);
        const auto loaded = storage.load();
        if (c.error.empty()) {
            ASSERT_TRUE(loaded.has_value()) << loaded.error();
            EXPECT_EQ(loaded->username, "player");
            EXPECT_EQ(loaded->password, "pw");
        } else {
            ASSERT_FALSE(loaded.has_value());
            EXPECT_TRUE(loaded.error().starts_with(c.error)) << loaded.error();
        }
    }
}

TEST(Credentials, FileCopiedToAnotherUserDoesNotLoad) {
    TempDir first, second;
    std::filesystem::path saved;
    {
        ScopedEnv env("APPDATA", first.path().string());
        const auto storage = CredentialStorage::create().value();
        ASSERT_TRUE(storage.save("player", "pw").has_value());
        saved = storage.path();
    }
    ScopedEnv env("APPDATA", second.path().string());
    const auto other = CredentialStorage::create().value();
    ASSERT_TRUE(other.save("someone", "else").has_value());  // this user's own secret exists
    std::filesystem::copy_file(saved, other.path(), std::filesystem::copy_options::overwrite_existing);
    const auto loaded = other.load();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), "Failed to decrypt password with DPAPI");
}

TEST(Credentials, CreateFailsWhenTheFolderCannotBeMade) {
    TempDir appdata;
    write_text(appdata / "blocker", "a file where a folder should be");
    const auto storage = CredentialStorage::create_in(appdata / "blocker");
    ASSERT_FALSE(storage.has_value());
    EXPECT_NE(storage.error().find("os error"), std::string::npos) << storage.error();
}
