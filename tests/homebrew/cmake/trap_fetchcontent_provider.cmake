# What Homebrew's std_cmake_args include at the top level of every CMake build
# (Library/Homebrew/cmake/trap_fetchcontent_provider.cmake): a dependency provider that
# stops the configure step of a build that would populate a dependency with FetchContent,
# since a formula's dependencies are formulae or resources. HOMEBREW_ALLOW_FETCHCONTENT=ON
# lets such a build go on.
option(HOMEBREW_ALLOW_FETCHCONTENT "Allow FetchContent in a Homebrew build" OFF)
if(NOT HOMEBREW_ALLOW_FETCHCONTENT)
    macro(refuse_fetchcontent method name)
        message(FATAL_ERROR "FetchContent may not populate '${name}' in a Homebrew build: "
                            "make it a dependency or a resource of the formula.")
    endmacro()
    cmake_language(SET_DEPENDENCY_PROVIDER refuse_fetchcontent
                   SUPPORTED_METHODS FETCHCONTENT_MAKEAVAILABLE_SERIAL)
endif()
