/*
 * Applies the end of an asynchronous account task to the panel's state. apply_account_event first
 * clears the pending operation, then acts according to the event's kind. It either shows a message
 * on the page and clears the matching form after a success, or returns a follow-up asking the
 * caller to complete the login or to start the game.
 */
#include "app/account_panel.hpp"

#include "account/account_changes.hpp"

namespace qor::app {
namespace {

using texts::Text;

void show(PageState& page, const account::Message& message) {
    page.message = message.text;
    page.message_is_error = message.is_error;
}

}  // namespace

AccountFollowUp apply_account_event(AccountPanel& panel, AccountEvent event, const texts::TextTable& texts,
                                    const texts::StatusTexts& words) {
    // Cleared for every kind of event before dispatching, so any finished task frees the page for
    // the next operation.
    panel.page.pending_op = PendingOp::None;
    return std::visit(
        [&](auto&& e) -> AccountFollowUp {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, LoginFinished>) {
                // The login result is passed on unchanged and the page message is left alone;
                // showing the outcome is up to the caller.
                return {AccountFollowUp::Kind::CompleteLogin, std::move(e.result), std::nullopt, false};
            } else if constexpr (std::is_same_v<E, RegisterFinished>) {
                const auto message = account::describe_reply(texts, words, e.reply, Text::RegistrationSuccessful);
                show(panel.page, message);
                // The form is cleared only on success, so a failed attempt keeps what the player
                // typed.
                if (!message.is_error) panel.registration = {};
                return {};
            } else if constexpr (std::is_same_v<E, PasswordChanged>) {
                const auto message = account::describe_reply(texts, words, e.reply, Text::PasswordChangedSuccessfully);
                show(panel.page, message);
                if (!message.is_error) panel.password_change = {};
                return {};
            } else {
                // The remaining kind is the end of the launch step: the dialog closes, and the
                // pending launch is taken out of the page.
                panel.page.dialog_open = false;
                std::optional<game::LaunchParams> launch = std::move(panel.page.pending_launch);
                // Moving from a std::optional leaves it engaged, so the reset is what actually
                // empties pending_launch.
                panel.page.pending_launch.reset();
                // On error the taken launch is dropped and only the message is shown.
                if (e.error) {
                    show(panel.page, {std::string(texts[Text::LaunchFailed]) + ": " + *e.error, true});
                    return {};
                }
                // Without a pending launch there is nothing to start, so an empty follow-up is
                // returned.
                if (!launch) return {};
                return {AccountFollowUp::Kind::Launch, std::nullopt, std::move(launch), true};
            }
        },
        std::move(event));
}

}  // namespace qor::app
