# The unit suite for Windows, run under Wine by tests/windows/run.sh. A test file that cannot
# be part of it says so in its first line, with the reason: "// Linux only: <reason>" (what needs
# Chromium, the npm S3 server or the in-process HTTP(S) fixture server, for instance; marbek.exe
# meets real servers in tests/windows/e2e.py instead). Single tests mark themselves with
# MARBEK_LINUX_ONLY. The fuzz targets have a build of their own.
find_package(GTest REQUIRED)
file(GLOB_RECURSE MARBEK_WIN_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.cpp)
list(FILTER MARBEK_WIN_TEST_SOURCES EXCLUDE REGEX "/tests/fuzz/|/tests/windows/fake_browser\\.cpp$")
foreach(source ${MARBEK_WIN_TEST_SOURCES})
  file(STRINGS ${source} first_line LIMIT_COUNT 1)
  if(first_line MATCHES "^// Linux only:")
    list(REMOVE_ITEM MARBEK_WIN_TEST_SOURCES ${source})
  endif()
endforeach()

# Paths as Wine's programs see the Linux file system: below drive Z:.
set(MARBEK_WIN_SOURCE_DIR "Z:${CMAKE_SOURCE_DIR}")

# A stand-in for Chromium that speaks just enough of the protocol over the pipes it inherits.
add_executable(fake_browser ${CMAKE_SOURCE_DIR}/tests/windows/fake_browser.cpp)
target_link_libraries(fake_browser PRIVATE marbek_flags)

add_executable(marbek_tests ${MARBEK_WIN_TEST_SOURCES})
# tests/windows first: its support/ holds Windows stand-ins for POSIX-only test helpers.
target_include_directories(marbek_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/windows ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(marbek_tests PRIVATE
  MARBEK_BINARY="Z:$<TARGET_FILE:marbek>"
  MARBEK_FAKE_BROWSER="Z:$<TARGET_FILE:fake_browser>"
  MARBEK_SOURCE_DIR="${MARBEK_WIN_SOURCE_DIR}")
target_compile_options(marbek_tests PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/windows/posix_calls.h)
target_link_libraries(marbek_tests PRIVATE marbek_core GTest::gtest GTest::gtest_main)
add_dependencies(marbek_tests marbek fake_browser)

# The program as a release reports it, for `update` end to end (a "dev" build never asks).
add_executable(marbek_release_fixture ${CMAKE_SOURCE_DIR}/src/main.cpp ${CMAKE_SOURCE_DIR}/cmake/windows/marbek.rc)
target_link_libraries(marbek_release_fixture PRIVATE marbek_core)
target_compile_definitions(marbek_release_fixture PRIVATE MARBEK_VERSION="1.9.0"
  MARBEK_UPDATE_PUBLIC_KEY="${MARBEK_TEST_UPDATE_KEY}")
add_dependencies(marbek_tests marbek_release_fixture)
