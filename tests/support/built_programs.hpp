#pragma once

// Where the build put the programs the tests start. Only built_programs.cpp
// knows the build folder, so every other test file compiles the same in any
// checkout (and the compiler cache can share it between checkouts).

namespace qor::testing::built {

const char* launcher();
const char* cli();
const char* devserver();
const char* pack();
const char* make_backgrounds();
const char* fake_game();

}  // namespace qor::testing::built
