/*
 * Keeps accounts and login records in an SQLite file that is made owner-only and brought to schema
 * version 2 on open. Passwords are stored as salted PBKDF2-HMAC-SHA256 hashes of an MD5 hex
 * string, with each row's iteration count beside it, so changing the count later leaves older rows
 * verifiable. All database work goes through UserStore::State, whose mutex serialises each
 * statement sequence in this process, while the slow hashing runs outside it. open must succeed
 * before any other call. The client-facing methods report AccountError, while add_user and
 * set_banned return text messages.
 */
#include "user_store.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "crypto/digest.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"

namespace qor::devserver {
namespace {

constexpr std::string_view kLog = "qor_devserver::users";
// A fresh 16-byte salt per password; 32 bytes is the SHA-256 output length used as the PBKDF2 key
// length.
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kHashSize = 32;

// Names compare without letter case so "Alice" cannot be registered beside "alice".
// Logins keep only the SHA-256 of the token handed out: whoever reads the
// file learns who signed in when, but holds no token.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users(
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE COLLATE NOCASE,
    salt BLOB NOT NULL,
    hash BLOB NOT NULL,
    iterations INTEGER NOT NULL,
    qq TEXT NOT NULL DEFAULT '',
    banned INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS logins(
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    mac TEXT NOT NULL,
    token_sha256 TEXT NOT NULL,
    at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS logins_by_token_sha256 ON logins(token_sha256);
)sql";
constexpr int kSchemaVersion = 2;
// Version 1 kept tokens in clear. Its login records are dropped, not
// converted: a test realm loses nothing it needs, and secure_delete
// overwrites the freed pages.
constexpr const char* kDropClearTokens = R"sql(
DROP INDEX IF EXISTS logins_by_token;
DROP TABLE IF EXISTS logins;
)sql";

using Bytes = std::vector<std::uint8_t>;

// Wall-clock seconds since the Unix epoch, written to created_at and at.
std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The MD5 hex string itself is the PBKDF2 password input, so a login must present the same string
// that was hashed at registration.
Bytes pbkdf2(std::string_view password_md5, std::span<const std::uint8_t> salt, int iterations) {
    Bytes out(kHashSize);
    if (PKCS5_PBKDF2_HMAC(password_md5.data(), static_cast<int>(password_md5.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(out.size()),
                          out.data()) != 1) {
        // Only fails on allocation; an all-zero hash never matches a stored one.
        out.assign(kHashSize, 0);
    }
    return out;
}

struct PasswordRecord {
    Bytes salt;
    Bytes hash;
    int iterations = 0;
};

// Each call draws a new salt, so the same password hashes differently every time; the iteration
// count travels with the record.
PasswordRecord hash_new_password(std::string_view password_md5, int iterations) {
    PasswordRecord record{Bytes(kSaltSize), {}, iterations};
    platform::secure_random(record.salt);
    record.hash = pbkdf2(password_md5, record.salt, iterations);
    return record;
}

bool password_matches(const PasswordRecord& stored, std::string_view password_md5) {
    // Rehashes with the row's own salt and iteration count, not the current setting. A stored hash
    // of another length fails before the compare, and CRYPTO_memcmp takes the same time wherever
    // the bytes differ.
    const Bytes candidate = pbkdf2(password_md5, stored.salt, stored.iterations);
    return stored.hash.size() == candidate.size() &&
           CRYPTO_memcmp(stored.hash.data(), candidate.data(), candidate.size()) == 0;
}

// One prepared statement; binds copy their text so callers may pass temporaries.
class Statement {
public:
    // A failed prepare leaves stmt_ null; ok() reports it, step() returns SQLITE_ERROR, and
    // error() reads the reason from db_.
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    Statement& bind(int index, std::string_view text) {
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, std::span<const std::uint8_t> blob) {
        sqlite3_bind_blob(stmt_, index, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        sqlite3_bind_int64(stmt_, index, value);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }

    // Copies the bytes at once, since SQLite's pointer lasts only until the next step or finalize;
    // a NULL or empty blob gives an empty vector.
    Bytes column_blob(int index) const {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
        return data ? Bytes(data, data + sqlite3_column_bytes(stmt_, index)) : Bytes{};
    }
    std::int64_t column_int(int index) const { return sqlite3_column_int64(stmt_, index); }
    std::string error() const { return sqlite3_errmsg(db_); }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

struct UserRow {
    PasswordRecord password;
    bool banned = false;
};

// umask is process-wide; one narrowing at a time, so two opens on
// different threads cannot leave the wider mask restored wrongly.
class PrivateUmask {
public:
    // lock_ is declared before old_, so the mutex is taken before umask(077) runs, and the
    // destructor body restores the old mask before the lock is released.
    PrivateUmask() : lock_(mutex()), old_(::umask(077)) {}
    ~PrivateUmask() { ::umask(old_); }
    PrivateUmask(const PrivateUmask&) = delete;
    PrivateUmask& operator=(const PrivateUmask&) = delete;

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    std::lock_guard<std::mutex> lock_;
    mode_t old_;
};

// Creates the database file owner-only, or narrows an existing one.
std::expected<void, std::string> make_private(const std::filesystem::path& file) {
    // O_NOFOLLOW refuses a symlink at the path; the mode 0600 applies only when the file is
    // created, so an existing file is narrowed by the fchmod below.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected("cannot open database " + file.string() + ": " + std::strerror(errno));
    const bool narrowed = ::fchmod(fd, 0600) == 0;
    // errno is saved because close may overwrite it before the message is built.
    const int error = errno;
    ::close(fd);
    if (!narrowed) return std::unexpected("cannot make " + file.string() + " private: " + std::strerror(error));
    return {};
}

std::expected<void, std::string> exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
    std::string error = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return std::unexpected(std::move(error));
}

std::expected<void, std::string> prepare_schema(sqlite3* db) {
    if (auto ok = exec(db, "PRAGMA journal_mode=WAL; PRAGMA secure_delete=ON;"); !ok) return ok;
    // IMMEDIATE takes the write lock before the version is read, so two processes opening the same
    // file cannot both see an old version and migrate twice.
    if (auto ok = exec(db, "BEGIN IMMEDIATE;"); !ok) return ok;
    const auto step = [&]() -> std::expected<void, std::string> {
        std::int64_t found = 0;
        {
            // Finalised before the schema changes: SQLite refuses to drop a
            // table while a statement is still open.
            Statement version(db, "PRAGMA user_version");
            if (!version.ok() || version.step() != SQLITE_ROW) return std::unexpected(version.error());
            found = version.column_int(0);
        }
        // Example: user_version 3 refuses to open; 0 (a new file) or 1 drops any old logins table
        // and then creates both tables; 2 only reruns the idempotent CREATE ... IF NOT EXISTS
        // statements.
        if (found > kSchemaVersion) {
            return std::unexpected("written by a newer server (schema " + std::to_string(found) + ")");
        }
        if (found < kSchemaVersion) {
            if (auto ok = exec(db, kDropClearTokens); !ok) return ok;
        }
        if (auto ok = exec(db, kSchema); !ok) return ok;
        return exec(db, ("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    }();
    // Any failed step rolls back, so the file keeps its previous schema and version.
    if (!step) {
        (void)exec(db, "ROLLBACK;");
        return step;
    }
    if (auto ok = exec(db, "COMMIT;"); !ok) return ok;
    // Moves the overwritten pages out of the WAL into the main file now.
    (void)exec(db, "PRAGMA wal_checkpoint(TRUNCATE);");
    return {};
}

}  // namespace

// Owns the connection, closed when State is destroyed.
struct UserStore::State {
    sqlite3* db = nullptr;
    int iterations = kDefaultPbkdf2Iterations;
    // Keeps each read-check-write sequence of this process whole; other
    // processes are held off by SQLite's own locking and the busy timeout.
    std::mutex mutex;
    // Checked against for unknown users so they cost as much as known ones.
    PasswordRecord decoy;

    ~State() { sqlite3_close_v2(db); }

    AccountError storage_failure(std::string_view what, const Statement& stmt) const {
        log::error(kLog, "{}: {}", what, stmt.error());
        return AccountError::StorageFailure;
    }

    // Caller holds the mutex.
    std::expected<std::optional<UserRow>, AccountError> find(std::string_view name) {
        Statement stmt(db, "SELECT salt, hash, iterations, banned FROM users WHERE name = ?1");
        if (!stmt.ok()) return std::unexpected(storage_failure("reading user", stmt));
        stmt.bind(1, name);
        const int rc = stmt.step();
        if (rc == SQLITE_DONE) return std::optional<UserRow>{};
        if (rc != SQLITE_ROW) return std::unexpected(storage_failure("reading user", stmt));
        // Columns are read in the SELECT's order: salt, hash, iterations, banned.
        return UserRow{{stmt.column_blob(0), stmt.column_blob(1), static_cast<int>(stmt.column_int(2))},
                       stmt.column_int(3) != 0};
    }

    // An unknown name and a wrong password both give WrongCredentials after a full hash; a ban is
    // reported only once the password matched, so it is shown only to someone who knows the
    // password.
    std::expected<UserRow, AccountError> verify(std::string_view name, std::string_view password_md5) {
        std::optional<UserRow> row;
        {
            std::lock_guard lock(mutex);
            auto found = find(name);
            if (!found) return std::unexpected(found.error());
            row = std::move(*found);
        }
        // The slow hash runs outside the lock so logins do not queue behind each other.
        if (!row) {
            (void)password_matches(decoy, password_md5);
            return std::unexpected(AccountError::WrongCredentials);
        }
        if (!password_matches(row->password, password_md5)) return std::unexpected(AccountError::WrongCredentials);
        if (row->banned) return std::unexpected(AccountError::AccountBanned);
        return std::move(*row);
    }
};

UserStore::UserStore(std::unique_ptr<State> state) : state_(std::move(state)) {}
UserStore::UserStore(UserStore&&) noexcept = default;
UserStore& UserStore::operator=(UserStore&&) noexcept = default;
UserStore::~UserStore() = default;

std::expected<UserStore, std::string> UserStore::open(const std::filesystem::path& file, int pbkdf2_iterations) {
    if (pbkdf2_iterations < 1) return std::unexpected("PBKDF2 iteration count must be at least 1");
    auto state = std::make_unique<State>();
    state->iterations = pbkdf2_iterations;
    if (auto private_file = make_private(file); !private_file) return std::unexpected(private_file.error());
    {
        // SQLite creates its journal, WAL and shared-memory files with the
        // database's own mode, less the umask; the umask is narrowed too so
        // nothing it makes is ever readable by others.
        const PrivateUmask umask;
        // FULLMUTEX has SQLite serialise the connection as well; State's mutex still groups each
        // lookup and write.
        const int rc = sqlite3_open_v2(file.string().c_str(), &state->db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            return std::unexpected("cannot open database " + file.string() + ": " +
                                   (state->db ? sqlite3_errmsg(state->db) : sqlite3_errstr(rc)));
        }
        // Waits up to 5 s for a lock another process holds before a statement fails with
        // SQLITE_BUSY.
        sqlite3_busy_timeout(state->db, 5000);
        // WAL lets an operator's second connection write while the server reads.
        if (auto prepared = prepare_schema(state->db); !prepared) {
            return std::unexpected("cannot prepare database " + file.string() + ": " + prepared.error());
        }
    }
    // Files left by an older server may still be readable by others.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        std::error_code ec;
        std::filesystem::permissions(file.string() + suffix, std::filesystem::perms::owner_read |
                                     std::filesystem::perms::owner_write, ec);
    }
    // Hashed with the configured iterations, so checking an unknown name costs about as much as
    // checking a real one.
    state->decoy = hash_new_password("decoy", pbkdf2_iterations);
    return UserStore(std::move(state));
}

std::expected<void, AccountError> UserStore::register_user(std::string_view name, std::string_view password_md5,
                                                           std::string_view qq) {
    // Hashed before the lock is taken, so concurrent registrations do not wait on each other's
    // hashing.
    const PasswordRecord record = hash_new_password(password_md5, state_->iterations);
    std::lock_guard lock(state_->mutex);
    Statement stmt(state_->db,
                   "INSERT INTO users(name, salt, hash, iterations, qq, banned, created_at) "
                   "VALUES(?1, ?2, ?3, ?4, ?5, 0, ?6)");
    if (!stmt.ok()) return std::unexpected(state_->storage_failure("registering user", stmt));
    stmt.bind(1, name).bind(2, record.salt).bind(3, record.hash).bind(4, std::int64_t{record.iterations});
    stmt.bind(5, qq).bind(6, unix_now());
    const int rc = stmt.step();
    // The UNIQUE NOCASE name turns a duplicate in any letter case into SQLITE_CONSTRAINT.
    if (rc == SQLITE_CONSTRAINT) return std::unexpected(AccountError::UserExists);
    if (rc != SQLITE_DONE) return std::unexpected(state_->storage_failure("registering user", stmt));
    return {};
}

std::expected<void, AccountError> UserStore::check_credentials(std::string_view name, std::string_view password_md5) {
    auto row = state_->verify(name, password_md5);
    if (!row) return std::unexpected(row.error());
    return {};
}

std::expected<void, AccountError> UserStore::change_password(std::string_view name, std::string_view old_md5,
                                                             std::string_view new_md5) {
    // The old password is checked first, outside the lock; the row may change before the UPDATE
    // below runs.
    auto row = state_->verify(name, old_md5);
    if (!row) return std::unexpected(row.error());
    const PasswordRecord record = hash_new_password(new_md5, state_->iterations);
    std::lock_guard lock(state_->mutex);
    // Matching on the old hash makes a concurrent change (or ban) win instead of being overwritten.
    Statement stmt(state_->db,
                   "UPDATE users SET salt = ?1, hash = ?2, iterations = ?3 "
                   "WHERE name = ?4 AND hash = ?5 AND banned = 0");
    if (!stmt.ok()) return std::unexpected(state_->storage_failure("changing password", stmt));
    stmt.bind(1, record.salt).bind(2, record.hash).bind(3, std::int64_t{record.iterations});
    stmt.bind(4, name).bind(5, row->password.hash);
    if (stmt.step() != SQLITE_DONE) return std::unexpected(state_->storage_failure("changing password", stmt));
    // No row changed means the hash no longer matched or the user was banned in between, and that
    // is reported as WrongCredentials.
    if (sqlite3_changes(state_->db) == 0) return std::unexpected(AccountError::WrongCredentials);
    return {};
}

std::expected<void, AccountError> UserStore::record_login(std::string_view name, std::string_view mac,
                                                          std::string_view token) {
    std::lock_guard lock(state_->mutex);
    Statement stmt(state_->db, "INSERT INTO logins(name, mac, token_sha256, at) VALUES(?1, ?2, ?3, ?4)");
    if (!stmt.ok()) return std::unexpected(state_->storage_failure("recording login", stmt));
    // Only the SHA-256 hex of the token is stored, so any lookup must hash the presented token the
    // same way.
    stmt.bind(1, name).bind(2, mac).bind(3, crypto::sha256_hex(token)).bind(4, unix_now());
    if (stmt.step() != SQLITE_DONE) return std::unexpected(state_->storage_failure("recording login", stmt));
    return {};
}

// Takes a plain password and hashes its MD5 hex, so the stored form matches what clients send. For
// an existing name, in any letter case, only salt, hash and iterations change; the ban flag, the
// other fields and created_at keep their values.
std::expected<void, std::string> UserStore::add_user(std::string_view name, std::string_view password) {
    if (!valid_username(name))
        return std::unexpected("invalid user name (4-32 of A-Z a-z 0-9 _): " + std::string(name));
    const PasswordRecord record = hash_new_password(crypto::md5_hex(password), state_->iterations);
    std::lock_guard lock(state_->mutex);
    Statement stmt(state_->db,
                   "INSERT INTO users(name, salt, hash, iterations, qq, banned, created_at) "
                   "VALUES(?1, ?2, ?3, ?4, '', 0, ?5) "
                   "ON CONFLICT(name) DO UPDATE SET salt = excluded.salt, hash = excluded.hash, "
                   "iterations = excluded.iterations");
    if (!stmt.ok()) return std::unexpected("adding user: " + stmt.error());
    stmt.bind(1, name).bind(2, record.salt).bind(3, record.hash).bind(4, std::int64_t{record.iterations});
    stmt.bind(5, unix_now());
    if (stmt.step() != SQLITE_DONE) return std::unexpected("adding user: " + stmt.error());
    return {};
}

std::expected<void, std::string> UserStore::set_banned(std::string_view name, bool banned) {
    std::lock_guard lock(state_->mutex);
    Statement stmt(state_->db, "UPDATE users SET banned = ?1 WHERE name = ?2");
    if (!stmt.ok()) return std::unexpected("updating ban: " + stmt.error());
    // sqlite3_changes counts a matched row even when the flag already had this value, so only an
    // unknown name gives the error below.
    stmt.bind(1, std::int64_t{banned ? 1 : 0}).bind(2, name);
    if (stmt.step() != SQLITE_DONE) return std::unexpected("updating ban: " + stmt.error());
    if (sqlite3_changes(state_->db) == 0) return std::unexpected("no such user: " + std::string(name));
    return {};
}

}  // namespace qor::devserver
