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
install(FILES ${KESTROVA_DOCS_DIR}/kestrova.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KESTROVA_DOCS_DIR}/kestrova.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kestrova)
install(FILES ${KESTROVA_DOCS_DIR}/_kestrova DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES ${KESTROVA_DOCS_DIR}/kestrova.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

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
set(CPACK_PACKAGE_CONTACT "Kestrova developers")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR TGZ)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list(APPEND CPACK_GENERATOR DEB)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # the run-time libraries, found by dpkg-shlibdeps
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_generator.cmake)
include(CPack)
