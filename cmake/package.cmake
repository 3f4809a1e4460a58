# Installing the builder (cmake --install) and its Debian package (cpack -G DEB):
#   bin/marrowby
#   share/marrowby/stub.exe                 found by marrowby from ../share/marrowby
#   share/marrowby/uninstall.exe            the builtin remover, beside the stub
#   share/marrowby/preview-driver.exe       the driver of marrowby preview, found alike
#   share/marrowby/languages/*.toml
#   share/doc/marrowby/                     README, manifest manual, example, copyright
#   share/cmake/Marrowby/                   find_package(Marrowby): marrowby_add_installer()
include(GNUInstallDirs)

install(TARGETS marrowby RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES "${MARROWBY_STUB}" "${MARROWBY_TARGET_DIR}/uninstall.exe" DESTINATION ${CMAKE_INSTALL_DATADIR}/marrowby)
install(FILES "${MARROWBY_PREVIEW_DRIVER}" DESTINATION ${CMAKE_INSTALL_DATADIR}/marrowby RENAME preview-driver.exe)
install(FILES ${MARROWBY_LANGUAGE_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/marrowby/languages)
install(FILES "${CMAKE_SOURCE_DIR}/README.md" "${CMAKE_SOURCE_DIR}/tools/marrowby/MANIFEST.md"
              "${CMAKE_SOURCE_DIR}/packaging/copyright"
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY "${CMAKE_SOURCE_DIR}/examples/hello" DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The CMake package configuration: find_package(Marrowby) and marrowby_add_installer().
include(CMakePackageConfigHelpers)
function(marrowby_package_config folder to_prefix)
  set(MARROWBY_CONFIG_TO_PREFIX "${to_prefix}")
  configure_file("${CMAKE_SOURCE_DIR}/packaging/cmake/MarrowbyConfig.cmake.in" "${folder}/MarrowbyConfig.cmake" @ONLY)
  write_basic_package_version_file("${folder}/MarrowbyConfigVersion.cmake" VERSION ${PROJECT_VERSION}
                                   COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
endfunction()
marrowby_package_config("${CMAKE_BINARY_DIR}/packaging/cmake" "../../..")
install(FILES "${CMAKE_BINARY_DIR}/packaging/cmake/MarrowbyConfig.cmake"
              "${CMAKE_BINARY_DIR}/packaging/cmake/MarrowbyConfigVersion.cmake"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/cmake/Marrowby)

# Debian wants the changelog and the manual page compressed at the highest level, and
# gzip -n keeps the file's name and time out of the archive, so that the package is
# reproducible.
set(MARROWBY_CHANGELOG "${CMAKE_BINARY_DIR}/packaging/changelog")
configure_file("${CMAKE_SOURCE_DIR}/packaging/changelog.in" "${MARROWBY_CHANGELOG}" @ONLY)
find_program(GZIP gzip REQUIRED)
foreach(file changelog marrowby.1)
  if(file STREQUAL "changelog")
    set(source "${MARROWBY_CHANGELOG}")
  else()
    set(source "${CMAKE_SOURCE_DIR}/packaging/${file}")
  endif()
  add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/packaging/${file}.gz"
                     COMMAND ${GZIP} -9n -c "${source}" > "${CMAKE_BINARY_DIR}/packaging/${file}.gz"
                     DEPENDS "${source}")
  list(APPEND MARROWBY_COMPRESSED_DOCS "${CMAKE_BINARY_DIR}/packaging/${file}.gz")
endforeach()
add_custom_target(marrowby_docs ALL DEPENDS ${MARROWBY_COMPRESSED_DOCS})
install(FILES "${CMAKE_BINARY_DIR}/packaging/changelog.gz" DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES "${CMAKE_BINARY_DIR}/packaging/marrowby.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# ---- The Windows release archive: marrowby-<version>-windows-x64.zip -----------------
# One folder, marrowby-<version>-windows-x64\, unpacked anywhere:
#   marrowby.exe, stub.exe, languages\*.toml    the builder finds its stub and translations beside it
#   README.md, MANIFEST.md, examples\hello\
#   cmake\MarrowbyConfig.cmake                  find_package(Marrowby) with CMAKE_PREFIX_PATH=<the folder>
#   licenses\                                   marrowby's, and those of what marrowby.exe links in
# (MARROWBY_ZIP and MARROWBY_ZIP_ROOT: cmake/host.cmake.)
set(MARROWBY_ZIP_STAGE "${CMAKE_BINARY_DIR}/packaging/windows")
marrowby_package_config("${MARROWBY_ZIP_STAGE}/cmake" "..")
# marrowby.exe links libstdc++ and libgcc (GCC's runtime library exception), winpthreads
# (mingw-w64), liblzma, and the header-only toml++ and CLI11.
set(MARROWBY_ZIP_LICENSES
  "licenses/marrowby.txt=${CMAKE_SOURCE_DIR}/packaging/copyright"
  "licenses/gcc-runtime-libstdc++-libgcc.txt=/usr/share/doc/gcc-mingw-w64-base/copyright"
  "licenses/mingw-w64-winpthreads.txt=/usr/share/doc/mingw-w64-common/copyright"
  "licenses/liblzma.txt=${MARROWBY_CACHE}/liblzma-x86_64/share/licenses/liblzma-COPYING"
  "licenses/tomlplusplus.txt=/usr/share/doc/libtomlplusplus-dev/copyright"
  "licenses/cli11.txt=/usr/share/doc/libcli11-dev/copyright")
set(MARROWBY_ZIP_INPUTS "")
foreach(item ${MARROWBY_ZIP_LICENSES})
  string(REGEX REPLACE "^[^=]*=" "" source "${item}")
  list(APPEND MARROWBY_ZIP_INPUTS "${source}")
endforeach()
add_custom_command(OUTPUT "${MARROWBY_ZIP}"
  COMMAND x86_64-w64-mingw32-strip -o "${MARROWBY_ZIP_STAGE}/marrowby.exe" "${MARROWBY_WINDOWS_DIR}/marrowby.exe"
  COMMAND python3 "${CMAKE_SOURCE_DIR}/cmake/windows_zip.py" "${MARROWBY_ZIP}" "${MARROWBY_ZIP_ROOT}"
          "marrowby.exe=${MARROWBY_ZIP_STAGE}/marrowby.exe" "stub.exe=${MARROWBY_STUB}"
          "uninstall.exe=${MARROWBY_TARGET_DIR}/uninstall.exe"
          "languages=${CMAKE_SOURCE_DIR}/tools/marrowby/languages" "README.md=${CMAKE_SOURCE_DIR}/README.md"
          "MANIFEST.md=${CMAKE_SOURCE_DIR}/tools/marrowby/MANIFEST.md"
          "examples/hello=${CMAKE_SOURCE_DIR}/examples/hello" "cmake=${MARROWBY_ZIP_STAGE}/cmake"
          ${MARROWBY_ZIP_LICENSES}
  DEPENDS "${MARROWBY_WINDOWS_DIR}/marrowby.exe" "${MARROWBY_STUB}" ${MARROWBY_LANGUAGE_FILES}
          "${CMAKE_SOURCE_DIR}/README.md" "${CMAKE_SOURCE_DIR}/tools/marrowby/MANIFEST.md"
          "${CMAKE_SOURCE_DIR}/examples/hello/marrowby.toml" "${CMAKE_SOURCE_DIR}/cmake/windows_zip.py"
          "${MARROWBY_ZIP_STAGE}/cmake/MarrowbyConfig.cmake" ${MARROWBY_ZIP_INPUTS}
  COMMENT "Packing ${MARROWBY_ZIP_ROOT}.zip"
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS "${MARROWBY_ZIP}")
add_dependencies(windows_zip windows stub_copy)

set(CPACK_PACKAGE_NAME marrowby)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Marrowby Developers")
set(CPACK_PACKAGE_CONTACT "The Marrowby Developers <marrowby@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "builder of self-extracting installers for Windows software")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # marrowby_VERSION_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # liblzma5, libpng16-16, libstdc++6, libtomlplusplus3, ... from the binary
# What marrowby preview runs the installer with.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wine, wine32, xvfb, fonts-noto-cjk, fonts-tlwg-loma-ttf, fonts-noto-core")
set(CPACK_PACKAGE_DESCRIPTION
    "marrowby turns a folder and a TOML manifest into setup.exe: a small 32-bit
Windows installer with the product's files appended, LZMA-compressed. The
installer shows a wizard in the user's language (13 languages are built in),
installs for the running Windows version and architecture, and registers an
uninstaller. marrowby also inspects, verifies and extracts installers.")
include(CPack)
