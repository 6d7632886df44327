# App bundles. The tool reads a bundle's Info.plist through CoreFoundation on macOS and
# as XML with expat elsewhere. With the simulated app built, the build tree also holds a
# bundle laid out as the app ships (Kestrova.app/Contents/MacOS with the simulated app as
# its executable and a copy of the tool beside it), so `app start` can be run from inside
# a bundle on any system.
if(APPLE)
    target_link_libraries(kestrova_core PRIVATE "-framework CoreFoundation")
else()
    # The archive, so the static tool needs no shared library. Expat is C, so one archive
    # serves builds with either C++ library.
    find_path(EXPAT_INCLUDE_DIR expat.h REQUIRED)
    find_library(EXPAT_ARCHIVE NAMES libexpat.a REQUIRED)
    target_include_directories(kestrova_core PRIVATE ${EXPAT_INCLUDE_DIR})
    target_link_libraries(kestrova_core PRIVATE ${EXPAT_ARCHIVE})
endif()

if(TARGET kestrova-sim)
    set(KESTROVA_BUNDLE_ID "com.kestrova.app")
    set(KESTROVA_BUNDLE_DIR ${PROJECT_BINARY_DIR}/Kestrova.app)
    set(bundle_bin ${KESTROVA_BUNDLE_DIR}/Contents/MacOS)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/Info.plist.in
                   ${KESTROVA_BUNDLE_DIR}/Contents/Info.plist @ONLY)
    # Copies, not links: the tool finds its bundle from its own resolved path.
    add_custom_command(
        OUTPUT ${bundle_bin}/kestrova ${bundle_bin}/kestrova-sim
        COMMAND ${CMAKE_COMMAND} -E make_directory ${bundle_bin}
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kestrova> ${bundle_bin}/kestrova
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kestrova-sim> ${bundle_bin}/kestrova-sim
        DEPENDS kestrova kestrova-sim
        COMMENT "Laying out Kestrova.app")
    add_custom_target(kestrova_app_bundle ALL
                      DEPENDS ${bundle_bin}/kestrova ${bundle_bin}/kestrova-sim)
    if(TARGET kestrova_process_tests)
        add_dependencies(kestrova_process_tests kestrova_app_bundle)
        target_compile_definitions(kestrova_process_tests PRIVATE
                                   KESTROVA_APP_BUNDLE="${KESTROVA_BUNDLE_DIR}")
    endif()
endif()
