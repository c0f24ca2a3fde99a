#pragma once

// Small pieces shared by the code that turns reports into words.

#include "texts/fill.hpp"

namespace qor::updater {

using texts::fill_in;

// Visits a variant with one lambda per alternative.
template <typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace qor::updater
