# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads).
# QOR_WINDOWS_DEPS_PREFIX lists the install prefixes of the Windows libraries
# (tools/windows/build_deps.sh writes it into windows-deps.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QOR_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QOR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QOR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QOR_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QOR_MINGW_PREFIX} ${QOR_WINDOWS_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers from the Windows libraries alone, never the host's. The
# environment outlives this file, so the checks CMake compiles on the side
# (which read it again) must see the same prefixes.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QOR_WINDOWS_DEPS_PREFIX)
set(qor_pkg_config_dirs /usr/${QOR_MINGW_PREFIX}/lib/pkgconfig)
foreach(qor_prefix IN LISTS QOR_WINDOWS_DEPS_PREFIX)
  list(APPEND qor_pkg_config_dirs ${qor_prefix}/lib/pkgconfig ${qor_prefix}/share/pkgconfig)
endforeach()
string(REPLACE ";" ":" qor_pkg_config_dirs "${qor_pkg_config_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${qor_pkg_config_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
