#pragma once

#include <string_view>

#include "texts/text_table.hpp"

namespace qor::account {

// The interface text for an error key the game server answered with.
// Unknown keys get the generic failure text and a warning; the key itself
// is logged only when it looks like one (short, lower-case letters and
// underscores), otherwise just its length, so a hostile reply cannot write
// into the log.
texts::Text server_error_text(std::string_view key);

}  // namespace qor::account
