# The suites of the Windows build. CTest runs them under Wine (the toolchain's emulator)
# against the same servers on 127.0.0.1 as the Linux suites. Wine shows the Linux root
# as drive Z:, so the programs' paths built in are given as Z: paths: a test that works
# in a folder on drive C: still finds them. (ORVANE_SOURCE_DIR stays a Linux path: only
# PHP's server, a Linux program, reads from it.)
set(Z "Z:")

function(orvane_windows_paths target)
  target_compile_definitions(${target} PRIVATE
    ORVANE_PUBLISH_PATH="${Z}$<TARGET_FILE:orvane-publish>"
    ORVANE_SYNC_PATH="${Z}$<TARGET_FILE:orvane-sync>"
    ORVANE_STAND_IN_LAUNCHER="${Z}$<TARGET_FILE:orvane_stand_in_launcher>"
    ORVANE_CONFECTOR_PATH="${Z}$<TARGET_FILE:confector>")
  add_dependencies(${target} orvane-publish orvane-sync orvane_stand_in_launcher confector)
endfunction()

# The launcher a self-update test installs and starts.
add_executable(orvane_stand_in_launcher engine/StandInLauncher.cpp)

orvane_add_test(engine_tests SOURCES
  engine/FileUtilsTest.cpp
  engine/PathRulesTest.cpp
  engine/ProgressTest.cpp
  engine/CollationTest.cpp
  engine/UpdateRunTest.cpp
  engine/ReleaseRecordTest.cpp
)
orvane_add_test(settings_tests SOURCES engine/SettingsTest.cpp engine/ResourceArchiveTest.cpp)
orvane_add_test(check_tests SOURCES engine/FileCheckTest.cpp engine/SelfUpdateWindowsTest.cpp
  LIBS BZip2::BZip2 CURL::libcurl)
orvane_add_test(transfer_tests SOURCES engine/TransferTest.cpp engine/RepairDownloadTest.cpp engine/TransferSpeedTest.cpp
  engine/BlockWriterTest.cpp
  LIBS BZip2::BZip2 CURL::libcurl)
orvane_add_test(bzip2_blocks_tests SOURCES engine/Bzip2BlocksTest.cpp LIBS orvane_bzip2_encoder BZip2::BZip2)
orvane_add_test(sync_tests SOURCES tools/SyncTest.cpp tools/ReleaseTest.cpp tools/ConfectorWindowsTest.cpp engine/RunLogTest.cpp
  engine/StateFilesTest.cpp)
orvane_add_test(signature_tests SOURCES engine/ReleaseSignatureTest.cpp engine/SignedReleaseTest.cpp
  tools/SignedPublishTest.cpp support/SigningKeys.cpp ${CMAKE_SOURCE_DIR}/tools/publish/Signing.cpp
  LIBS PkgConfig::SODIUM)
orvane_add_test(tool_support_tests SOURCES tools/ToolSupportTest.cpp tools/PackToolWindowsTest.cpp
  LIBS orvane_tool_support)
target_compile_definitions(tool_support_tests PRIVATE
  ORVANE_PACK_PATH="${Z}$<TARGET_FILE:orvane-pack>"
  ORVANE_SKIN_DIR="${Z}${CMAKE_SOURCE_DIR}/resources/skin")
add_dependencies(tool_support_tests orvane-pack)
# The window's graphics layer on Windows (regions, PNGs, the canvas), without a screen.
orvane_add_test(window_layer_tests SOURCES window/WindowsLayerTest.cpp LIBS orvane_window)
foreach(suite check_tests sync_tests signature_tests)
  orvane_windows_paths(${suite})
endforeach()
# Wine's own chatter stays out of the suites' output.
foreach(suite engine_tests settings_tests check_tests transfer_tests sync_tests tool_support_tests window_layer_tests
    support_tests signature_tests bzip2_blocks_tests)
  set_tests_properties(${suite} PROPERTIES ENVIRONMENT "WINEDEBUG=-all" TIMEOUT 900)
endforeach()

# The shell side of the window: the game's start, the taskbar button's progress, the
# shortcut, the news panel's browser control and the program's resources. The stand-in
# game carries the launcher's Windows resources and an archive, as a launcher does.
if(NOT TARGET orvane_win32_shell)
  include(${CMAKE_SOURCE_DIR}/cmake/WindowsShell.cmake)
endif()
add_executable(orvane_game_stand_in shell/GameStandIn.cpp)
orvane_add_windows_resources(orvane_game_stand_in)
orvane_attach_resources(orvane_game_stand_in)
# Windows need an X display under Wine: the suite runs in an Xvfb of its own, with a Wine
# prefix of its own too (made on its first run): a prefix's desktop keeps the display of
# the first program that starts it, and the other suites, run beside it, have none.
add_executable(shell_tests shell/ShellTest.cpp shell/ShortcutTest.cpp shell/NewsBrowserTest.cpp
  shell/ResourcesTest.cpp ${CMAKE_SOURCE_DIR}/Units/NewsPanel.cpp)
target_link_libraries(shell_tests PRIVATE orvane_test_support GTest::gtest GTest::gtest_main orvane_win32_shell version)
orvane_attach_resources(shell_tests)
add_test(NAME shell_tests COMMAND xvfb-run -a ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:shell_tests>)
target_compile_definitions(shell_tests PRIVATE
  ORVANE_GAME_STAND_IN="${Z}$<TARGET_FILE:orvane_game_stand_in>"
  ORVANE_CONFECTOR_PATH="${Z}$<TARGET_FILE:confector>"
  ORVANE_PRODUCT_NAME="${ORVANE_PRODUCT_NAME}"
  ORVANE_COMPANY_NAME="${ORVANE_COMPANY_NAME}"
  ORVANE_VERSION="${PROJECT_VERSION}")
add_dependencies(shell_tests orvane_game_stand_in confector)
set_tests_properties(shell_tests PROPERTIES ENVIRONMENT "WINEDEBUG=-all;WINEPREFIX=${CMAKE_BINARY_DIR}/wine-shell-tests"
  TIMEOUT 900)
