/*
 * Returns the paths of the built programs, taken from the QOR_* macros the build defines for this
 * file.
 */
#include "built_programs.hpp"

namespace qor::testing::built {

const char* launcher() { return QOR_LAUNCHER; }
const char* cli() { return QOR_CLI; }
const char* devserver() { return QOR_DEVSERVER; }
const char* pack() { return QOR_PACK; }
const char* make_backgrounds() { return QOR_MAKE_BACKGROUNDS; }
const char* fake_game() { return QOR_FAKE_GAME; }

}  // namespace qor::testing::built
