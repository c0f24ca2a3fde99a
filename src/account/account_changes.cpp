/*
 * Turns the registration and password-change forms into requests, and the server's replies into
 * messages. Each prepare function runs its checks in a fixed order and returns the first failing
 * check's text as an error Message. Only MD5 hex digests of the passwords go into the prepared
 * request. describe_reply sorts a reply into one of three cases: a failed call, a refusal by the
 * server, or a success.
 */
#include "account/account_changes.hpp"

#include "account/server_errors.hpp"
#include "crypto/digest.hpp"
#include "log/log.hpp"

namespace qor::account {
namespace {

using texts::Text;

// Wraps the table's text for `row` as an error Message inside std::unexpected, so a prepare
// function can return it directly.
std::unexpected<Message> refuse(const texts::TextTable& texts, Text row) {
    return std::unexpected(Message{std::string(texts[row]), true});
}

}  // namespace

std::expected<Registration, Message> prepare_registration(const texts::TextTable& texts, bool server_configured,
                                                          const RegistrationForm& form, bool have_client) {
    if (!server_configured) return refuse(texts, Text::ServerNotConfigured);
    if (form.username.empty()) return refuse(texts, Text::EnterUsername);
    if (form.password.empty()) return refuse(texts, Text::EnterPassword);
    if (form.password != form.confirm) return refuse(texts, Text::PasswordsDoNotMatch);
    // The passwords are hashed before the client check, so a missing client is reported only after
    // every form check has passed.
    Registration r{form.username, crypto::md5_hex(form.password), std::nullopt};
    // Sent as typed; the server judges the format ("invalid_qq").
    if (!form.qq.empty()) r.qq = form.qq;
    // This check comes last: a form that is both incomplete and has no client reports the form
    // problem first.
    if (!have_client) return refuse(texts, Text::ClientNotInitialized);
    return r;
}

std::expected<PasswordChange, Message> prepare_password_change(const texts::TextTable& texts, bool server_configured,
                                                               const PasswordChangeForm& form, bool have_client) {
    if (!server_configured) return refuse(texts, Text::ServerNotConfigured);
    if (form.username.empty()) return refuse(texts, Text::EnterUsername);
    if (form.current.empty()) return refuse(texts, Text::EnterCurrentPassword);
    if (form.fresh.empty()) return refuse(texts, Text::EnterNewPassword);
    // For example, a new password "abc" with confirm "abd" gives PasswordsDoNotMatch, even when no
    // client exists.
    if (form.fresh != form.confirm) return refuse(texts, Text::PasswordsDoNotMatch);
    PasswordChange change{form.username, crypto::md5_hex(form.current), crypto::md5_hex(form.fresh)};
    if (!have_client) return refuse(texts, Text::ClientNotInitialized);
    return change;
}

Message describe_reply(const texts::TextTable& texts, const texts::StatusTexts& words,
                       const std::expected<network::AccountReply, network::CallError>& reply, Text success) {
    // No reply arrived. The log gets the display() sentence, and the player gets NetworkError
    // followed by the failure in the given status words.
    if (!reply) {
        log::warn(log::target::kHandlers, "Account request failed: {}", reply.error().display());
        return {std::string(texts[Text::NetworkError]) + ": " + reply.error().words(words), true};
    }
    // A reply arrived but refused: its error_key is mapped by server_error_text, which also warns
    // about unknown keys.
    if (!reply->success) return {std::string(texts[server_error_text(reply->error_key)]), true};
    return {std::string(texts[success]), false};
}

}  // namespace qor::account
