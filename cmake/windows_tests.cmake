# The Windows test suite, qor_windows_tests, run under Wine by
# tools/windows/wine_tests.sh against reference services started on the
# Linux side. It holds the tests that mean the same on Windows and the
# Windows-only ones in tests/windows; tests built on fork, POSIX processes,
# cpp-httplib servers or the in-process reference server stay in the Linux
# suite.
find_package(GTest REQUIRED)

set(windows_portable_tests
    tests/account/server_errors_test.cpp
    tests/app/glyph_coverage_test.cpp
    tests/app/image_test.cpp
    tests/archive/archive_path_test.cpp
    tests/archive/state_files_test.cpp
    tests/cf_cdn/candidates_test.cpp
    tests/cf_cdn/edge_acceleration_test.cpp
    tests/cf_cdn/node_pool_test.cpp
    tests/cf_cdn/ranking_test.cpp
    tests/config/config_test.cpp
    tests/documents/update_service_test.cpp
    tests/runtime/join_in_finish_order_test.cpp
    tests/runtime/runtime_test.cpp
    tests/strings/byte_size_test.cpp
    tests/strings/url_test.cpp
    tests/texts/texts_test.cpp
    tests/updater/client_version_test.cpp)
file(GLOB windows_only_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/*.cpp)
list(TRANSFORM windows_portable_tests PREPEND ${CMAKE_SOURCE_DIR}/)

add_executable(qor_windows_tests ${windows_portable_tests} ${windows_only_tests}
                                 ${CMAKE_SOURCE_DIR}/tests/support/zip_fixture.cpp
                                 ${CMAKE_SOURCE_DIR}/tests/support/draw_list_limits.cpp)
target_include_directories(qor_windows_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/support
                                                     ${CMAKE_SOURCE_DIR}/tests/cf_cdn)
target_compile_definitions(qor_windows_tests PRIVATE UNICODE _UNICODE)
target_link_libraries(qor_windows_tests PRIVATE qor_warnings qor_app qor_account qor_updater qor_archive qor_documents qor_cf_cdn qor_game
                                                qor_network qor_storage qor_config qor_fs qor_log qor_runtime
                                                qor_crypto qor_strings qor_texts qor_platform qor_image
                                                qor_build_settings qor_imgui PkgConfig::LIBZIP
                                                nlohmann_json::nlohmann_json GTest::gtest GTest::gmock
                                                GTest::gtest_main)

# Stands in for QOR.exe: a hidden window that WM_CLOSE closes (or not).
add_executable(qor_fake_game ${CMAKE_SOURCE_DIR}/tests/fixtures/fake_game_windows.cpp)
target_link_libraries(qor_fake_game PRIVATE qor_warnings)
target_link_options(qor_fake_game PRIVATE -municode)
add_dependencies(qor_windows_tests qor_fake_game qor-launcher qor-cli qor-standin-game)
