# The Windows side of the build: the libraries built from Debian's source
# packages by tools/windows/build_deps.sh (found through
# QOR_WINDOWS_DEPS_PREFIX), the program resources and the release zip.

if(NOT QOR_WINDOWS_DEPS_PREFIX AND NOT QOR_PLATFORM_ONLY)
  message(FATAL_ERROR "QOR_WINDOWS_DEPS_PREFIX is not set: configure with "
                      "-C <cache>/windows-deps.cmake (./dev windows does this)")
endif()

# Static libraries name what they need at link time only in their pkg-config
# "private" fields, which imported targets leave out; they are added here.
function(qor_windows_static_dependencies)
  find_package(ZLIB REQUIRED)
  # libzip's header marks its functions for import from a DLL unless told otherwise.
  target_compile_definitions(PkgConfig::LIBZIP INTERFACE ZIP_STATIC)
  target_link_libraries(PkgConfig::LIBZIP INTERFACE ZLIB::ZLIB)
  target_link_libraries(OpenSSL::Crypto INTERFACE ws2_32 crypt32 bcrypt user32 advapi32)
endfunction()

# Dear ImGui from its Debian source, with the same stb choices as Debian's
# libimgui (the stb headers come from the host's libstb-dev): qor_imgui is the
# toolkit with its FreeType rasteriser and std::string helpers,
# qor_imgui_win32 the Win32 and Direct3D 11 back ends only the launcher's
# window links.
function(qor_windows_imgui)
  set(src ${QOR_IMGUI_SOURCE_DIR})
  if(NOT EXISTS ${src}/imgui.h)
    message(FATAL_ERROR "QOR_IMGUI_SOURCE_DIR (${src}) holds no Dear ImGui sources")
  endif()
  add_library(qor_imgui STATIC ${src}/imgui.cpp ${src}/imgui_draw.cpp ${src}/imgui_tables.cpp
                               ${src}/imgui_widgets.cpp ${src}/misc/freetype/imgui_freetype.cpp
                               ${src}/misc/cpp/imgui_stdlib.cpp)
  target_include_directories(qor_imgui SYSTEM PUBLIC ${src} ${src}/misc/freetype ${src}/misc/cpp)
  target_compile_definitions(qor_imgui PRIVATE IMGUI_STB_RECT_PACK_FILENAME=<stb/stb_rect_pack.h>
                                               IMGUI_STB_TRUETYPE_FILENAME=<stb/stb_truetype.h>)
  find_path(QOR_STB_INCLUDE_DIR stb/stb_rect_pack.h REQUIRED)
  target_include_directories(qor_imgui SYSTEM PRIVATE ${QOR_STB_INCLUDE_DIR})
  target_link_libraries(qor_imgui PUBLIC PkgConfig::FREETYPE)

  add_library(qor_imgui_win32 STATIC ${src}/backends/imgui_impl_win32.cpp ${src}/backends/imgui_impl_dx11.cpp)
  target_include_directories(qor_imgui_win32 SYSTEM PUBLIC ${src}/backends)
  # The launcher reads no gamepad; without this the back end loads XInput.
  target_compile_definitions(qor_imgui_win32 PRIVATE IMGUI_IMPL_WIN32_DISABLE_GAMEPAD UNICODE _UNICODE)
  target_link_libraries(qor_imgui_win32 PUBLIC qor_imgui d3d11 dxgi d3dcompiler_47 dwmapi gdi32 user32)
endfunction()

# qor_windows_resources(<target> <description>): the icon (assets/QOR.ico),
# a version resource from the project version, and the manifest.
function(qor_windows_resources target description)
  set(QOR_ICON_FILE ${CMAKE_SOURCE_DIR}/assets/QOR.ico)
  set(QOR_MANIFEST_FILE ${CMAKE_SOURCE_DIR}/cmake/program.manifest)
  set(QOR_FILE_DESCRIPTION "${description}")
  set(QOR_PROGRAM ${target})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/program.rc.in ${CMAKE_BINARY_DIR}/generated/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated/${target}.rc)
  set_property(SOURCE ${CMAKE_BINARY_DIR}/generated/${target}.rc APPEND PROPERTY OBJECT_DEPENDS
               ${QOR_ICON_FILE} ${QOR_MANIFEST_FILE})
endfunction()

# qor_windows_package(<programs>...): the `package` target writes
# dist/qor-launcher-<version>-win64.zip with the programs and the README.
# Everything is linked statically, so no runtime DLL goes beside them.
function(qor_windows_package)
  set(zip ${CMAKE_SOURCE_DIR}/dist/qor-launcher-${PROJECT_VERSION}-win64.zip)
  set(stage ${CMAKE_BINARY_DIR}/package/qor-launcher-${PROJECT_VERSION}-win64)
  set(files "")
  set(strip_commands "")
  foreach(program IN LISTS ARGN)
    list(APPEND files $<TARGET_FILE:${program}>)
    # The zip carries no debug information; build-win/ keeps it.
    list(APPEND strip_commands COMMAND ${CMAKE_STRIP} --strip-all ${stage}/$<TARGET_FILE_NAME:${program}>)
  endforeach()
  add_custom_command(OUTPUT ${zip}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage} ${CMAKE_SOURCE_DIR}/dist
    COMMAND ${CMAKE_COMMAND} -E copy ${files} ${CMAKE_SOURCE_DIR}/README.md ${stage}
    ${strip_commands}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${zip}
    COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/package
            ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip qor-launcher-${PROJECT_VERSION}-win64
    DEPENDS ${ARGN} ${CMAKE_SOURCE_DIR}/README.md
    COMMENT "Packing ${zip}")
  add_custom_target(package-zip DEPENDS ${zip})
endfunction()
