# Debian's zsh reads packaged completions from /usr/share/zsh/vendor-completions, not from
# site-functions, so the .deb moves the zsh script there before it is packed.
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
