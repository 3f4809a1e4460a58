# The host build: the builder, the unit tests and the benchmarks (native Linux), and
# the target build of the stub as a nested cross build.
# The sanitizers are a configuration of their own (scripts/test builds it in build/sanitize
# for the unit tests), so that the builder that ships is never built with them.
option(MARROWBY_SANITIZE "build the builder, the portable core and the unit tests with address and undefined-behaviour sanitizers" OFF)
option(MARROWBY_FUZZ "build the libFuzzer targets (clang only)" OFF)
option(MARROWBY_WERROR "make warnings errors in the host build of the builder and the portable core" OFF)
# For clang-tidy (scripts/test runs it over the builder).
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
include(cmake/common.cmake)

# liblzma: the builder's encoder and reader, and the oracle of the decoder's tests.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)

marrowby_add_stub_core()
target_compile_options(stub_core PRIVATE ${MARROWBY_HOST_WARNINGS})
if(MARROWBY_SANITIZE)
  target_compile_options(stub_core PUBLIC -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(stub_core PUBLIC -fsanitize=address,undefined)
endif()

# The target build (stub, Win32 test programs), cross-compiled with mingw.
include(ExternalProject)
ExternalProject_Add(target
  SOURCE_DIR "${CMAKE_SOURCE_DIR}"
  BINARY_DIR "${CMAKE_BINARY_DIR}/target"
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-i686.cmake
             -DMARROWBY_CACHE=${MARROWBY_CACHE} -DCMAKE_BUILD_TYPE=
  BUILD_ALWAYS ON
  # Named, so that what depends on the stub (the zip) is redone once a build changed it.
  BUILD_BYPRODUCTS "${CMAKE_BINARY_DIR}/target/stub.exe" "${CMAKE_BINARY_DIR}/target/uninstall.exe"
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)
set(MARROWBY_STUB "${CMAKE_BINARY_DIR}/target/stub.exe")
set(MARROWBY_TARGET_DIR "${CMAKE_BINARY_DIR}/target")
add_custom_target(stub_copy ALL
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${MARROWBY_STUB}" "${CMAKE_BINARY_DIR}/stub.exe"
  # The builtin remover, which the builder takes from beside the stub.
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${CMAKE_BINARY_DIR}/target/uninstall.exe" "${CMAKE_BINARY_DIR}/uninstall.exe"
  BYPRODUCTS "${CMAKE_BINARY_DIR}/stub.exe" "${CMAKE_BINARY_DIR}/uninstall.exe"
  DEPENDS target)

# The Windows build: marrowby.exe and the builder's unit tests for Windows x64, cross-
# compiled under build/windows (cmake/windows.cmake), with the stub beside marrowby.exe.
set(MARROWBY_WINDOWS_DIR "${CMAKE_BINARY_DIR}/windows")
set(MARROWBY_ZIP_ROOT "marrowby-${PROJECT_VERSION}-windows-x64")  # the release archive (cmake/package.cmake)
set(MARROWBY_ZIP "${CMAKE_BINARY_DIR}/${MARROWBY_ZIP_ROOT}.zip")
ExternalProject_Add(windows
  SOURCE_DIR "${CMAKE_SOURCE_DIR}"
  BINARY_DIR "${MARROWBY_WINDOWS_DIR}"
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-x86_64.cmake -DMARROWBY_WINDOWS_BUILDER=ON
             -DMARROWBY_CACHE=${MARROWBY_CACHE} -DMARROWBY_STUB=${MARROWBY_STUB}
             -DMARROWBY_E2E_DIR=${CMAKE_BINARY_DIR}/e2e -DMARROWBY_WERROR=${MARROWBY_WERROR}
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS "${MARROWBY_WINDOWS_DIR}/marrowby.exe"
  INSTALL_COMMAND ""
  DEPENDS target
  USES_TERMINAL_BUILD ON)

enable_testing()
# The Windows build's tests (its unit tests under Wine) run with this build's.
file(WRITE "${CMAKE_BINARY_DIR}/windows-tests.cmake"
     "if(EXISTS \"${MARROWBY_WINDOWS_DIR}/CTestTestfile.cmake\")\n"
     "  include(\"${MARROWBY_WINDOWS_DIR}/CTestTestfile.cmake\")\n"
     "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_BINARY_DIR}/windows-tests.cmake")
foreach(dir tools/marrowby tests/corpus tests/unit tests/size tests/cli tests/fuzz tests/e2e bench)
  if(EXISTS "${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt")
    add_subdirectory(${dir})
  endif()
endforeach()
