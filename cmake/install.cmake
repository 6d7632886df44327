# The manual page and the completion scripts, generated from the command tree at build
# time; where `cmake --install` puts them with the binary; and the .tar.gz and .deb
# packages that CPack makes of that layout.
include(GNUInstallDirs)

add_executable(kestrova-docs ${PROJECT_SOURCE_DIR}/tools/kestrova_docs.cpp)
target_link_libraries(kestrova-docs PRIVATE kestrova_core kestrova_warnings)

# The page's date; SOURCE_DATE_EPOCH, when set, makes it reproducible.
string(TIMESTAMP KESTROVA_DOCS_DATE "%Y-%m-%d" UTC)
set(KESTROVA_DOCS_DIR ${PROJECT_BINARY_DIR}/docs)
set(KESTROVA_DOCS ${KESTROVA_DOCS_DIR}/kestrova.1 ${KESTROVA_DOCS_DIR}/kestrova.bash
                  ${KESTROVA_DOCS_DIR}/_kestrova ${KESTROVA_DOCS_DIR}/kestrova.fish)
add_custom_command(OUTPUT ${KESTROVA_DOCS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KESTROVA_DOCS_DIR}
    COMMAND kestrova-docs ${KESTROVA_DOCS_DIR} ${KESTROVA_DOCS_DATE}
    DEPENDS kestrova-docs
    COMMENT "Generating the manual page and the completion scripts"
    VERBATIM)
add_custom_target(kestrova_docs ALL DEPENDS ${KESTROVA_DOCS})

install(TARGETS kestrova RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# An installed tool needs no symbols: stripped, the static binary is a third of its size.
# (`cmake --install --strip` would do the same, but only when asked.)
if(CMAKE_STRIP)
    install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\"
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kestrova\"
                      RESULT_VARIABLE failed)
                  if(failed)
                      message(FATAL_ERROR \"Could not strip the installed kestrova\")
                  endif()")
endif()
install(FILES ${KESTROVA_DOCS_DIR}/kestrova.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(KESTROVA_INSTALL_COMPLETIONS)
    install(FILES ${KESTROVA_DOCS_DIR}/kestrova.bash
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kestrova)
    install(FILES ${KESTROVA_DOCS_DIR}/_kestrova DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
    install(FILES ${KESTROVA_DOCS_DIR}/kestrova.fish
            DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
endif()
# The copyright of the tool and of the libraries linked into it, and the changelog, in
# Debian's forms (the .deb compresses the changelog and the manual page).
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The process tests install into a temporary prefix, read the generated files and pack.
if(TARGET kestrova_process_tests)
    target_compile_definitions(kestrova_process_tests PRIVATE
        KESTROVA_BUILD_DIR="${PROJECT_BINARY_DIR}" KESTROVA_CMAKE="${CMAKE_COMMAND}"
        KESTROVA_CPACK="${CMAKE_CPACK_COMMAND}")
    add_dependencies(kestrova_process_tests kestrova_docs)
endif()

set(CPACK_PACKAGE_NAME kestrova)
set(CPACK_PACKAGE_VENDOR "Kestrova")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Control the Kestrova app from the terminal")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "kestrova drives the Kestrova dictation app from a terminal over the app's\n"
    "Unix control socket: it reports the app's state, transcribes audio files,\n"
    "records one spoken turn, runs text through the app's AI post-processing, and\n"
    "manages the speech and AI models, the model catalog, the app's HTTP API\n"
    "server and the app itself. Results go to standard output as text or JSON,\n"
    "notes and errors to standard error, and the exit status tells scripts what\n"
    "happened.\n"
    "\n"
    "The package holds the tool, its manual page, and completion for bash, zsh\n"
    "and fish.")
set(CPACK_PACKAGE_CONTACT "Kestrova developers <dev@kestrova.app>")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR TGZ)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list(APPEND CPACK_GENERATOR DEB)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # the run-time libraries, found by dpkg-shlibdeps
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_generator.cmake)
# For the .deb's layout step (cmake/debian_layout.cmake).
set(CPACK_KESTROVA_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/cmake/debian)
if(KESTROVA_STATIC AND NOT APPLE AND NOT KESTROVA_SANITIZE)
    set(CPACK_KESTROVA_STATIC ON)
endif()
include(CPack)
