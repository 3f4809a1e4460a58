# The target build: the stub and the Win32 test programs, 32-bit Windows.
enable_language(RC)

# The stub decodes with its own decoder; the cross-built liblzma is only the decode
# benchmark's baseline, so without it the benchmark alone is left out
# (bench/win32/decode_bench).
set(LZMA_PREFIX "${MARROWBY_CACHE}/liblzma-i686")

# ---- The stub's code generation ---------------------------------------------------
# One place for how the stub's code is compiled: the stub uses it, and so do the
# benchmarks that time its code, so that their figures are the shipped code's.
# MARROWBY_STUB_CRT is the stub's own memcpy, memset and heap functions; a benchmark
# links it too, in place of the C runtime's.
set(MARROWBY_STUB_CRT "${CMAKE_SOURCE_DIR}/src/runtime/crt.cpp")
# For measuring the size levers (docs/stub-size.md): options that come after the stub's
# own, so that they win, and another linker script. A normal build leaves them alone.
set(MARROWBY_STUB_EXTRA_FLAGS "" CACHE STRING "compile options after the stub's own (size experiments)")
set(MARROWBY_STUB_EXTRA_LINK_FLAGS "" CACHE STRING "link options after the stub's own (size experiments)")
set(MARROWBY_STUB_LINKER_SCRIPT "${CMAKE_SOURCE_DIR}/cmake/stub.ld" CACHE FILEPATH "the stub's linker script")
separate_arguments(STUB_EXTRA_FLAGS UNIX_COMMAND "${MARROWBY_STUB_EXTRA_FLAGS}")
separate_arguments(STUB_EXTRA_LINK_FLAGS UNIX_COMMAND "${MARROWBY_STUB_EXTRA_LINK_FLAGS}")
function(marrowby_stub_code target)
  target_sources(${target} PRIVATE "${MARROWBY_STUB_CRT}")
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}/src")
  target_compile_definitions(${target} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN
                                                _WIN32_WINNT=0x0601 WINVER=0x0601 NTDDI_VERSION=0x06010000 _WIN32_IE=0x0700)
  # No -fdata-sections: mingw would then put zero-initialised objects into .data$NAME,
  # with file bytes, instead of .bss. -fomit-frame-pointer: -Oz alone keeps the push and
  # mov of EBP in every function for this target, and the register out of use. Switches
  # as compare chains (-fno-jump-tables) and the i386's instruction costs (-mtune) make
  # smaller code where speed does not count; docs/stub-size.md has what each is worth.
  # -malign-data=abi: gcc otherwise aligns every array of 32 bytes or more to 32 for
  # vector loads this code never makes, which padded the read-only data by ~200 bytes.
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-std=c++17 -Oz -fomit-frame-pointer -fno-jump-tables -mtune=i386 -malign-data=abi
      -fno-exceptions -fno-rtti -fno-threadsafe-statics
      -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector -ffunction-sections
      -fno-ident
      -mno-accumulate-outgoing-args -mpreferred-stack-boundary=2 -mno-stack-arg-probe
      -Werror=frame-larger-than=3000 -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers>
    ${STUB_EXTRA_FLAGS})
  # The C runtime pieces must not be compiled back into calls to themselves. The
  # decoder's loop, where the start-up time goes, is built -O2 and tuned for today's
  # processors (after the -Oz and -mtune=i386, so they win).
  set_source_files_properties("${MARROWBY_STUB_CRT}" TARGET_DIRECTORY ${target} PROPERTIES
    COMPILE_OPTIONS "-fno-builtin;-fno-tree-loop-distribute-patterns")
  set_source_files_properties("${CMAKE_SOURCE_DIR}/src/package/lzma_decoder.cpp" TARGET_DIRECTORY ${target}
    PROPERTIES COMPILE_OPTIONS "-O2;-mtune=generic")
endfunction()

# ---- The stub -------------------------------------------------------------------
# It imports kernel32 alone: src/host/libraries_win.cpp loads every other library from the
# system folder after locking the DLL search, and binds the functions the stub calls.
file(GLOB_RECURSE STUB_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/*.cpp")
list(FILTER STUB_SOURCES EXCLUDE REGEX "_native\\.cpp$")
list(REMOVE_ITEM STUB_SOURCES "${MARROWBY_STUB_CRT}")
# The remover shares the lower layers with the stub; the stub has none of its own code.
set(REMOVER_SOURCES ${STUB_SOURCES})
list(FILTER STUB_SOURCES EXCLUDE REGEX "/src/uninstall/")
list(FILTER REMOVER_SOURCES EXCLUDE REGEX "/src/(startup|wizard|install)/")
function(marrowby_stub target)
  add_executable(${target} WIN32 ${STUB_SOURCES} "${CMAKE_SOURCE_DIR}/res/stub.rc")
  marrowby_stub_code(${target})
  target_link_options(${target} PRIVATE -nostdlib -nostartfiles -Wl,-T,${MARROWBY_STUB_LINKER_SCRIPT} -Wl,-e,_StubEntry@0
    -Wl,--subsystem,windows:5.01 -Wl,--major-os-version,5 -Wl,--minor-os-version,1 -Wl,--large-address-aware
    -Wl,--gc-sections -Wl,--dynamicbase -Wl,--nxcompat -Wl,--no-seh
    -Wl,--no-insert-timestamp -s -Wl,-Map,${CMAKE_BINARY_DIR}/${target}.map
    ${STUB_EXTRA_LINK_FLAGS})
  target_link_libraries(${target} PRIVATE kernel32 uuid gcc)
  set_target_properties(${target} PROPERTIES
    LINK_DEPENDS "${MARROWBY_STUB_LINKER_SCRIPT};${CMAKE_SOURCE_DIR}/cmake/pe_compact.py;${CMAKE_SOURCE_DIR}/cmake/stub_size.py;${CMAKE_SOURCE_DIR}/cmake/pe_image.py")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND python3 "${CMAKE_SOURCE_DIR}/cmake/pe_compact.py" $<TARGET_FILE:${target}>)
endfunction()
set_source_files_properties("${CMAKE_SOURCE_DIR}/res/stub.rc" PROPERTIES
  OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/res/stub.manifest;${CMAKE_SOURCE_DIR}/res/stub.ico;${CMAKE_SOURCE_DIR}/src/ui/ids.h")

marrowby_stub(stub)
# Over the budget, the size report fails the build; it shows where the bytes went.
add_custom_command(TARGET stub POST_BUILD
  COMMAND python3 "${CMAKE_SOURCE_DIR}/cmake/stub_size.py" $<TARGET_FILE:stub> --budget ${MARROWBY_STUB_BUDGET}
          --map "${CMAKE_BINARY_DIR}/stub.map")

# For the tests only, never shipped: the same stub, but it finds no SetDefaultDllDirectories
# in kernel32, as on XP, Vista and 7 without its update, so that the fallback that locks the
# DLL search without it runs under Wine, which always has it.
marrowby_stub(stub_nodefaultdirs)
target_compile_definitions(stub_nodefaultdirs PRIVATE MARROWBY_TEST_NO_DEFAULT_DLL_DIRECTORIES)
# The same for volumes that have no final path in the DOS form (RAM disks, some virtual
# disks), which Wine cannot show: the install run compares the NT forms instead.
marrowby_stub(stub_nodosfinal)
target_compile_definitions(stub_nodosfinal PRIVATE MARROWBY_TEST_NO_DOS_FINAL_PATH)

# ---- The wizard's driver ----------------------------------------------------------
# Shipped with marrowby preview; the end-to-end tests and the install benchmark use it too.
add_subdirectory("${CMAKE_SOURCE_DIR}/tools/preview-driver" "win32/preview-driver")
# The wizard's fonts measured under Wine: the builder's width tables come from it.
add_subdirectory("${CMAKE_SOURCE_DIR}/tools/font-metrics" "win32/font-metrics")

# ---- The builtin remover ----------------------------------------------------------
# uninstall.exe, built as the stub is: no C runtime, kernel32 alone imported, ASLR, NX.
# The linker's garbage collection keeps of the shared layers only what it calls.
add_executable(uninstall WIN32 ${REMOVER_SOURCES} "${CMAKE_SOURCE_DIR}/res/uninstall.rc")
marrowby_stub_code(uninstall)
target_link_options(uninstall PRIVATE -nostdlib -nostartfiles -Wl,-T,${MARROWBY_STUB_LINKER_SCRIPT} -Wl,-e,_RemoverEntry@0
  -Wl,--subsystem,windows:5.01 -Wl,--major-os-version,5 -Wl,--minor-os-version,1
  -Wl,--gc-sections -Wl,--dynamicbase -Wl,--nxcompat -Wl,--no-seh
  -Wl,--no-insert-timestamp -s -Wl,-Map,${CMAKE_BINARY_DIR}/uninstall.map)
target_link_libraries(uninstall PRIVATE kernel32 uuid gcc)
set_target_properties(uninstall PROPERTIES
  LINK_DEPENDS "${MARROWBY_STUB_LINKER_SCRIPT};${CMAKE_SOURCE_DIR}/cmake/pe_compact.py;${CMAKE_SOURCE_DIR}/cmake/stub_size.py;${CMAKE_SOURCE_DIR}/cmake/pe_image.py")
set_source_files_properties("${CMAKE_SOURCE_DIR}/res/uninstall.rc" PROPERTIES
  OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/res/stub.manifest;${CMAKE_SOURCE_DIR}/src/ui/ids.h")
add_custom_command(TARGET uninstall POST_BUILD
  COMMAND python3 "${CMAKE_SOURCE_DIR}/cmake/pe_compact.py" $<TARGET_FILE:uninstall>
  COMMAND python3 "${CMAKE_SOURCE_DIR}/cmake/stub_size.py" $<TARGET_FILE:uninstall> --budget ${MARROWBY_REMOVER_BUDGET}
          --map "${CMAKE_BINARY_DIR}/uninstall.map")

# ---- The example product's program ------------------------------------------------
# Hello.exe, which scripts/example packages (examples/hello).
add_subdirectory("${CMAKE_SOURCE_DIR}/examples/hello/program" "win32/hello")

# ---- Win32 test programs ----------------------------------------------------------
file(GLOB TARGET_TEST_DIRS CONFIGURE_DEPENDS LIST_DIRECTORIES true "${CMAKE_SOURCE_DIR}/tests/e2e/win32/*"
     "${CMAKE_SOURCE_DIR}/tests/fixtures/win32/*" "${CMAKE_SOURCE_DIR}/bench/win32/*")
foreach(dir ${TARGET_TEST_DIRS})
  if(IS_DIRECTORY "${dir}" AND EXISTS "${dir}/CMakeLists.txt")
    get_filename_component(name "${dir}" NAME)
    add_subdirectory("${dir}" "win32/${name}")
  endif()
endforeach()
