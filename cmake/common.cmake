# What the host build (cmake/host.cmake) and the Windows build of the builder
# (cmake/windows.cmake) share: the language level, the warnings and the stub's portable core.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

# The warnings of the builder and the portable core; scripts/test makes them errors.
set(MARROWBY_HOST_WARNINGS -Wall -Wextra -Wshadow)
if(MARROWBY_WERROR)
  list(APPEND MARROWBY_HOST_WARNINGS -Werror)
endif()

# The stub's portable core: every source of src/ that does not touch Win32.
function(marrowby_add_stub_core)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/*.cpp")
  list(FILTER sources EXCLUDE REGEX "(_win\\.cpp|/crt\\.cpp)$")
  add_library(stub_core STATIC ${sources})
  target_include_directories(stub_core PUBLIC "${CMAKE_SOURCE_DIR}/src")
endfunction()
