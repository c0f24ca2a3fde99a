#pragma once

#include <string>
#include <string_view>

namespace qor::strings {

// `url` without the user information of its authority ("http://alice:secret@host/x"
// becomes "http://host/x"), for every place an address is logged or shown: a
// password written into an address must not travel further than the request.
std::string without_userinfo(std::string_view url);

// `text` with the user information of every address in it removed, for
// messages that quote addresses among other words.
std::string without_userinfo_in(std::string_view text);

}  // namespace qor::strings
