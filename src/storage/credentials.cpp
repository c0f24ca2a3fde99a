/*
 * Keeps one remembered login as JSON in the login folder. save protects the password for the
 * current user and writes the file. load reads at most 64 KiB and parses the three fields. It
 * refuses a login not marked to remember, opens the password and checks that it is UTF-8. create
 * and create_in only fix the path, so reading and writing happen solely in load and save.
 */
#include "storage/credentials.hpp"

#include <nlohmann/json.hpp>

#include <system_error>
#include <vector>

#include "crypto/digest.hpp"
#include "fs/atomic_write.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "storage/login_folder.hpp"
#include "storage/user_protection.hpp"
#include "strings/utf8.hpp"

namespace qor::storage {
namespace {

// A saved login is a few hundred bytes; anything much bigger is not one.
constexpr std::uint64_t kMaxFileBytes = 64 * 1024;

// The file's fields as parsed, with the password still in its protected form.
struct StoredCredentials {
    std::string username;
    std::vector<std::uint8_t> password_encrypted;
    bool remember = false;
};

// Any layout and key order, unknown keys ignored, all three keys required.
std::expected<StoredCredentials, std::string> parse_stored(const std::string& content) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(content);
    } catch (const nlohmann::json::parse_error& e) {
        return std::unexpected(std::string(e.what()));
    }
    // A valid JSON value that is not an object, such as an array or a number, is refused before
    // keys are looked up.
    if (!doc.is_object()) return std::unexpected(std::string("invalid credentials file: expected a JSON object"));
    for (const char* key : {"username", "password_encrypted", "remember"}) {
        if (!doc.contains(key)) return std::unexpected("missing field `" + std::string(key) + "`");
    }
    StoredCredentials stored;
    const auto& username = doc["username"];
    if (!username.is_string()) return std::unexpected(std::string("invalid type for `username`: expected a string"));
    stored.username = username.get<std::string>();
    const auto& remember = doc["remember"];
    if (!remember.is_boolean()) return std::unexpected(std::string("invalid type for `remember`: expected a boolean"));
    stored.remember = remember.get<bool>();
    const auto& bytes = doc["password_encrypted"];
    if (!bytes.is_array()) {
        return std::unexpected(std::string("invalid type for `password_encrypted`: expected an array"));
    }
    for (const auto& b : bytes) {
        // is_number_unsigned rejects negative numbers and fractions, and the bound keeps each
        // entry a byte: 255 passes, 256 is refused with the offending value shown.
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
            return std::unexpected("invalid value in `password_encrypted`: " + b.dump() + ", expected an integer 0-255");
        }
        stored.password_encrypted.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    return stored;
}

}  // namespace

std::expected<CredentialStorage, std::string> CredentialStorage::create() {
    auto base = platform::application_data_dir();
    if (!base) return std::unexpected(base.error());
    return create_in(*base);
}

std::expected<CredentialStorage, std::string> CredentialStorage::create_in(const std::filesystem::path& app_data_dir) {
    auto folder = make_login_folder(app_data_dir);
    if (!folder) return std::unexpected(folder.error());
    // Only the path is set here; the file is neither read nor created until load or save.
    CredentialStorage storage(*folder / "credentials.dat");
    log::debug(log::target::kStorage, "Credentials file path: {}", fs::display(storage.path_));
    return storage;
}

bool CredentialStorage::exists() const {
    std::error_code ec;
    const auto status = std::filesystem::status(path_, ec);
    // An error while reading the status counts as no file, so exists never throws.
    return !ec && std::filesystem::exists(status);
}

std::expected<SavedLogin, std::string> CredentialStorage::load() const {
    auto content = fs::read_file(path_, kMaxFileBytes);
    if (!content) return std::unexpected(content.error());
    auto stored = parse_stored(*content);
    if (!stored) return std::unexpected(stored.error());
    // A file marked not to remember is refused before its password is opened at all.
    if (!stored->remember) return std::unexpected(std::string("User chose not to remember credentials"));

    auto plain = unprotect_for_user(stored->password_encrypted);
    if (!plain) return std::unexpected(std::string("Failed to decrypt password with DPAPI"));
    std::string password(plain->begin(), plain->end());
    // The opened bytes become the password unchecked, so text that is not UTF-8 is refused with
    // the index of its first bad sequence.
    if (const auto bad = strings::first_invalid_utf8(password)) {
        return std::unexpected("invalid utf-8 sequence in saved password from index " + std::to_string(*bad));
    }
    log::info(log::target::kStorage, "Credentials loaded");
    return SavedLogin{std::move(stored->username), std::move(password)};
}

std::expected<void, std::string> CredentialStorage::save(std::string_view username, std::string_view password) const {
    auto protected_bytes = protect_for_user(crypto::as_bytes(password));
    if (!protected_bytes) return std::unexpected(std::string("Failed to encrypt password with DPAPI"));

    nlohmann::ordered_json doc;
    doc["username"] = std::string(username);
    doc["password_encrypted"] = *protected_bytes;
    doc["remember"] = true;
    // The output is compact, and error_handler_t::replace puts the replacement character in place
    // of invalid UTF-8 in the username instead of throwing.
    const std::string content = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A failed write is returned unchanged and nothing is logged; only success logs a line.
    if (auto written = fs::write_file_atomically(path_, content, platform::Access::Private); !written) return written;
    log::info(log::target::kStorage, "Credentials saved");
    return {};
}

void CredentialStorage::remove() const {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

}  // namespace qor::storage
