# Installing the builder (cmake --install) and its Debian package (cpack -G DEB):
#   bin/marrowby
#   share/marrowby/stub.exe                 found by marrowby from ../share/marrowby
#   share/marrowby/preview-driver.exe       the driver of marrowby preview, found alike
#   share/marrowby/languages/*.toml
#   share/doc/marrowby/                     README, manifest manual, example, copyright
include(GNUInstallDirs)

install(TARGETS marrowby RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES "${MARROWBY_STUB}" DESTINATION ${CMAKE_INSTALL_DATADIR}/marrowby)
install(FILES "${MARROWBY_PREVIEW_DRIVER}" DESTINATION ${CMAKE_INSTALL_DATADIR}/marrowby RENAME preview-driver.exe)
install(FILES ${MARROWBY_LANGUAGE_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/marrowby/languages)
install(FILES "${CMAKE_SOURCE_DIR}/README.md" "${CMAKE_SOURCE_DIR}/tools/marrowby/MANIFEST.md"
              "${CMAKE_SOURCE_DIR}/packaging/copyright"
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY "${CMAKE_SOURCE_DIR}/examples/hello" DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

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
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wine, wine32, xvfb, fonts-noto-cjk")
set(CPACK_PACKAGE_DESCRIPTION
    "marrowby turns a folder and a TOML manifest into setup.exe: a small 32-bit
Windows installer with the product's files appended, LZMA-compressed. The
installer shows a wizard in the user's language (13 languages are built in),
installs for the running Windows version and architecture, and registers an
uninstaller. marrowby also inspects, verifies and extracts installers.")
include(CPack)
