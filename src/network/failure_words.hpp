#pragma once

// The player's words for a request that failed: where the fault lies and
// what to do about it, in the player's language. The library's own
// sentence (HttpError::message) is for the log.

#include <string>
#include <string_view>

#include "network/http_client.hpp"
#include "texts/status_texts.hpp"

namespace qor::network {

// `retry` says how to try again once the fault is seen to (a button to
// press, a command to run: texts' retry_press and retry_run filled in);
// empty: the plain words.
std::string failure_words(const HttpError& error, const texts::StatusTexts& t, std::string_view retry = {});

}  // namespace qor::network
