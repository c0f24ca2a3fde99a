#pragma once

#include <string_view>

namespace qor::documents {

// A version text that is also a safe file name and URL path part (what
// qor-pack publishes, and all a launcher accepts from the update service): letters,
// digits and ". - _ +", starting with a letter or digit.
bool is_valid_version(std::string_view version);

// Orders versions as people read them: runs of digits compare as numbers,
// everything else as text ("1.0.10" after "1.0.9"). Negative, zero or positive.
int compare_versions(std::string_view a, std::string_view b);

}  // namespace qor::documents
