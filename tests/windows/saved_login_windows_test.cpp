// The saved login on Windows: the password goes through DPAPI, and a file
// written by another Windows user counts as no saved login.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/platform.hpp"
#include "storage/credentials.hpp"
#include "windows_support.hpp"

using namespace qor::testing;
using qor::storage::CredentialStorage;

namespace {

std::vector<std::uint8_t> protected_bytes_of(const std::filesystem::path& file) {
    return nlohmann::json::parse(read_text(file)).at("password_encrypted").get<std::vector<std::uint8_t>>();
}

}  // namespace

TEST(SavedLogin, RoundTripsThroughDpapiAndRewritesFreshBytes) {
    const TempDir dir;
    const auto storage = CredentialStorage::create_in(dir.path());
    ASSERT_TRUE(storage.has_value()) << storage.error();
    EXPECT_EQ(storage->path(), dir / "QOR Login" / "credentials.dat");
    const std::string user = " name \"with\" \\ ", password = "密码 pässword";
    ASSERT_TRUE(storage->save(user, password).has_value());
    const auto first = protected_bytes_of(storage->path());
    const auto unprotected = qor::platform::system_unprotect_for_user(first);
    ASSERT_TRUE(unprotected.has_value()) << "not a DPAPI blob of this user: " << unprotected.error();
    EXPECT_EQ(std::string(unprotected->begin(), unprotected->end()), password);
    EXPECT_EQ(read_text(storage->path()).find("pässword"), std::string::npos);

    const auto loaded = storage->load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->username, user);
    EXPECT_EQ(loaded->password, password);

    ASSERT_TRUE(storage->save(user, password).has_value());
    EXPECT_NE(protected_bytes_of(storage->path()), first);
}

// The runner saves a login with qor-cli as another Windows user (a second
// Wine prefix) and hands over that credentials.dat.
TEST(SavedLogin, FileOfAnotherUserLoadsAsNoSavedLogin) {
    const std::filesystem::path foreign = from_runner("QOR_FOREIGN_CREDENTIALS");
    const TempDir dir;
    const auto storage = CredentialStorage::create_in(dir.path());
    ASSERT_TRUE(storage.has_value()) << storage.error();
    std::filesystem::copy_file(foreign, storage->path());
    const auto loaded = storage->load();
    ASSERT_FALSE(loaded.has_value()) << "opened a login saved by another user: " << loaded->username;
    EXPECT_EQ(loaded.error(), "Failed to decrypt password with DPAPI");
    EXPECT_FALSE(qor::platform::system_unprotect_for_user(protected_bytes_of(foreign)).has_value());
}
