# The .deb's own layout, made in CPack's staging tree just before it is packed (the
# tarball keeps the layout `cmake --install` makes):
# - Debian's zsh reads packaged completions from /usr/share/zsh/vendor-completions, not
#   from site-functions;
# - Debian policy wants manual pages and changelogs compressed with gzip -9n (no name or
#   time stamp, so the package is reproducible);
# - lintian is told why the binary holds the libraries it is linked with.
file(GLOB_RECURSE scripts "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/_kestrova")
list(FILTER scripts INCLUDE REGEX "/zsh/site-functions/_kestrova$")
foreach(script IN LISTS scripts)
    get_filename_component(site ${script} DIRECTORY)
    get_filename_component(zsh ${site} DIRECTORY)
    file(MAKE_DIRECTORY ${zsh}/vendor-completions)
    file(RENAME ${script} ${zsh}/vendor-completions/_kestrova)
    file(GLOB left ${site}/*)
    if(NOT left)
        file(REMOVE_RECURSE ${site})
    endif()
endforeach()

file(GLOB_RECURSE compressed "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/kestrova.1"
                             "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/changelog")
list(FILTER compressed INCLUDE REGEX "/share/(man/man1/kestrova\\.1|doc/kestrova/changelog)$")
foreach(file IN LISTS compressed)
    execute_process(COMMAND gzip -9n ${file} RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "Could not compress ${file}")
    endif()
endforeach()

# The expat archive is in every build; the whole binary is static unless built with the
# sanitizers.
file(READ ${CPACK_KESTROVA_DEBIAN_DIR}/lintian-overrides overrides)
if(CPACK_KESTROVA_STATIC)
    file(READ ${CPACK_KESTROVA_DEBIAN_DIR}/lintian-overrides-static static)
    string(PREPEND overrides "${static}")
endif()
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/kestrova.1.gz")
foreach(page IN LISTS pages)
    get_filename_component(share ${page} DIRECTORY)
    get_filename_component(share ${share} DIRECTORY)
    get_filename_component(share ${share} DIRECTORY)
    file(WRITE ${share}/lintian/overrides/kestrova "${overrides}")
endforeach()
