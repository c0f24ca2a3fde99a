#pragma once

#include <string>

namespace qor::account {

// The outcome of an account step as the player sees it: the window puts it
// in the message box under the forms, qor-cli prints it.
struct Message {
    std::string text;
    bool is_error = true;

    bool operator==(const Message&) const = default;
};

}  // namespace qor::account
