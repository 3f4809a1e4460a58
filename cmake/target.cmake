# The target build: the stub and the Win32 test programs, 32-bit Windows.
enable_language(RC)

# The stub decodes with its own decoder; the cross-built liblzma is the decode
# benchmark's baseline.
set(LZMA_PREFIX "${MARROWBY_CACHE}/liblzma-i686")
if(NOT EXISTS "${LZMA_PREFIX}/lib/liblzma.a")
  message(FATAL_ERROR "liblzma for mingw is missing: run scripts/setup")
endif()

# ---- The stub -------------------------------------------------------------------
file(GLOB_RECURSE STUB_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/*.cpp")
list(FILTER STUB_SOURCES EXCLUDE REGEX "_native\\.cpp$")
add_executable(stub WIN32 ${STUB_SOURCES} "${CMAKE_SOURCE_DIR}/res/stub.rc")
target_include_directories(stub PRIVATE "${CMAKE_SOURCE_DIR}/src")
target_compile_definitions(stub PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN
                                        _WIN32_WINNT=0x0601 WINVER=0x0601 NTDDI_VERSION=0x06010000 _WIN32_IE=0x0700)
# No -fdata-sections: mingw would then put zero-initialised objects into .data$NAME,
# with file bytes, instead of .bss.
set(STUB_CXX_OPTIONS
  -include ${CMAKE_SOURCE_DIR}/src/startup/win32.h -std=c++17 -Oz -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector -ffunction-sections
  -fno-ident
  -mno-accumulate-outgoing-args -mpreferred-stack-boundary=2 -mno-stack-arg-probe
  -Werror=frame-larger-than=3000 -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# The stub's compile options for a target built from its sources (the stub, the decode
# benchmark), with the two per-file exceptions: the C runtime pieces must not be turned
# back into calls of themselves, and the decoder's loop, where the start-up time goes,
# is built -O2 (after the -Oz, so it wins).
function(stub_compile_options target)
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${STUB_CXX_OPTIONS}>")
  set_source_files_properties("${CMAKE_SOURCE_DIR}/src/startup/crt.cpp" TARGET_DIRECTORY ${target} PROPERTIES
    COMPILE_OPTIONS "-fno-builtin;-fno-tree-loop-distribute-patterns")
  set_source_files_properties("${CMAKE_SOURCE_DIR}/src/package/lzma_decoder.cpp" TARGET_DIRECTORY ${target} PROPERTIES
    COMPILE_OPTIONS "-O2")
endfunction()
stub_compile_options(stub)
set_source_files_properties("${CMAKE_SOURCE_DIR}/res/stub.rc" PROPERTIES
  OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/res/stub.manifest;${CMAKE_SOURCE_DIR}/res/stub.ico;${CMAKE_SOURCE_DIR}/src/wizard/ids.h")
target_link_options(stub PRIVATE -nostdlib -nostartfiles -Wl,-T,${CMAKE_SOURCE_DIR}/cmake/stub.ld -Wl,-e,_StubEntry@0 -Wl,--subsystem,windows:5.01
  -Wl,--major-os-version,5 -Wl,--minor-os-version,1 -Wl,--large-address-aware -Wl,--gc-sections
  -Wl,--disable-dynamicbase -Wl,--disable-reloc-section -Wl,--nxcompat -Wl,--no-seh -Wl,--no-insert-timestamp -s -Wl,-Map,${CMAKE_BINARY_DIR}/stub.map)
target_link_libraries(stub PRIVATE kernel32 user32 gdi32 shell32
  shlwapi ole32 oleaut32 comctl32 advapi32 uuid gcc)
set_target_properties(stub PROPERTIES OUTPUT_NAME stub LINK_DEPENDS "${CMAKE_SOURCE_DIR}/cmake/stub.ld;${CMAKE_SOURCE_DIR}/cmake/pe_compact.py")
add_custom_command(TARGET stub POST_BUILD
  COMMAND python3 "${CMAKE_SOURCE_DIR}/cmake/pe_compact.py" $<TARGET_FILE:stub>
  COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:stub> -P "${CMAKE_SOURCE_DIR}/cmake/size_report.cmake")

# ---- Win32 test programs ----------------------------------------------------------
file(GLOB TARGET_TEST_DIRS CONFIGURE_DEPENDS LIST_DIRECTORIES true "${CMAKE_SOURCE_DIR}/tests/e2e/win32/*"
     "${CMAKE_SOURCE_DIR}/tests/fixtures/win32/*" "${CMAKE_SOURCE_DIR}/bench/win32/*")
foreach(dir ${TARGET_TEST_DIRS})
  if(IS_DIRECTORY "${dir}" AND EXISTS "${dir}/CMakeLists.txt")
    get_filename_component(name "${dir}" NAME)
    add_subdirectory("${dir}" "win32/${name}")
  endif()
endforeach()
