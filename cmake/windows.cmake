# The Windows build: marrowby.exe for x64 and the builder's unit tests, cross-compiled
# with mingw-w64 (cmake/mingw-x86_64.cmake), as a nested build of the host build under
# build/windows. Beside marrowby.exe lie stub.exe, uninstall.exe and languages\, the layout the
# zip ships.
include(cmake/common.cmake)

# liblzma with its encoder, cross-built from Debian's source (scripts/build-liblzma-x64).
set(LZMA_PREFIX "${MARROWBY_CACHE}/liblzma-x86_64")
if(NOT EXISTS "${LZMA_PREFIX}/lib/liblzma.a")
  message(FATAL_ERROR "liblzma for x86_64 mingw is missing: run scripts/setup")
endif()
add_library(PkgConfig::LZMA STATIC IMPORTED)
set_target_properties(PkgConfig::LZMA PROPERTIES
  IMPORTED_LOCATION "${LZMA_PREFIX}/lib/liblzma.a"
  INTERFACE_INCLUDE_DIRECTORIES "${LZMA_PREFIX}/include"
  INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC)

# toml++ and CLI11 header-only, from Debian's headers. They are copied so that the
# cross compiler never sees /usr/include, which holds the Linux C library's headers.
set(MARROWBY_HEADERS "${CMAKE_BINARY_DIR}/include")
file(COPY /usr/include/toml++ /usr/include/CLI DESTINATION "${MARROWBY_HEADERS}")
add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
set_target_properties(tomlplusplus::tomlplusplus PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${MARROWBY_HEADERS}" INTERFACE_COMPILE_DEFINITIONS TOML_HEADER_ONLY=1)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${MARROWBY_HEADERS}")

# Windows 7 and later; UTF-16 Win32 calls throughout.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)
# One file that runs anywhere: libstdc++, libgcc and winpthread linked in (their licences
# ship beside it).
add_link_options(-static)

add_subdirectory(tools/marrowby)

# The stub and the builtin remover beside marrowby.exe, as the zip lays them out.
if(MARROWBY_STUB)
  get_filename_component(stub_dir "${MARROWBY_STUB}" DIRECTORY)
  add_custom_target(windows_stub ALL
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${MARROWBY_STUB}" "${CMAKE_BINARY_DIR}/stub.exe"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${stub_dir}/uninstall.exe" "${CMAKE_BINARY_DIR}/uninstall.exe"
    BYPRODUCTS "${CMAKE_BINARY_DIR}/stub.exe" "${CMAKE_BINARY_DIR}/uninstall.exe")
endif()

# ---- The builder's unit tests, run under Wine -----------------------------------------
# GoogleTest from Debian's source package, built with the cross compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
# ctest runs each Windows program through the harness, in the x64 prefix with Wine's
# quiet settings.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(CMAKE_CROSSCOMPILING_EMULATOR "${Python3_EXECUTABLE};${CMAKE_SOURCE_DIR}/tests/e2e/harness.py;run")
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
file(GLOB WINDOWS_UNIT_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/unit/builder_*_test.cpp")
add_executable(unit_tests ${WINDOWS_UNIT_SOURCES} "${CMAKE_SOURCE_DIR}/tests/unit/builder_fixture_win.cpp")
# The stub's portable core, which some of them read installers with.
marrowby_add_stub_core()
target_link_libraries(unit_tests PRIVATE marrowby_lib stub_core gtest_main)
get_filename_component(MARROWBY_TARGET_DIR "${MARROWBY_STUB}" DIRECTORY)
target_compile_definitions(unit_tests PRIVATE MARROWBY_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  MARROWBY_STUB_PATH="${MARROWBY_STUB}" MARROWBY_REMOVER_PATH="${MARROWBY_TARGET_DIR}/uninstall.exe"
  MARROWBY_VERSION_BLOCK_PATH="${MARROWBY_TARGET_DIR}/win32/version_block/version_block.dll")
set_target_properties(unit_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")

# The host build's CTest runs these (cmake/host.cmake includes this folder's test file):
# each test case under Wine in the end-to-end tests' x64 prefix.
enable_testing()
include(GoogleTest)
gtest_add_tests(TARGET unit_tests TEST_PREFIX "windows." TEST_LIST WINDOWS_UNIT_TESTS)
set_tests_properties(${WINDOWS_UNIT_TESTS} PROPERTIES
  ENVIRONMENT "MARROWBY_E2E_DIR=${MARROWBY_E2E_DIR}"
  FIXTURES_REQUIRED "e2e_display;e2e_prefixes" LABELS "windows;e2e" TIMEOUT 300)
