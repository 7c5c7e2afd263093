# Run by CPack after it has made the package (CPACK_POST_BUILD_SCRIPTS).
#
# CPack gives a package with any shared library below /usr/lib a postinst and
# a postrm that run ldconfig. Pellix lives in the program's private folder,
# which the dynamic linker's cache never lists, so the scripts would only
# rebuild the cache for nothing: they are taken out of the package again.
find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT deb MATCHES "\\.deb$")
        continue()
    endif()
    set(tree "${deb}.tree")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND ${DPKG_DEB} -R "${deb}" "${tree}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "dpkg-deb cannot unpack ${deb}")
    endif()
    set(changed FALSE)
    foreach(script postinst postrm)
        set(path "${tree}/DEBIAN/${script}")
        if(EXISTS "${path}")
            file(READ "${path}" text)
            # Only the script CPack writes: a shell line, set -e and ldconfig.
            string(REGEX REPLACE "#![^\n]*|set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|ldconfig|fi|[ \t\n]"
                "" rest "${text}")
            if(rest STREQUAL "")
                file(REMOVE "${path}")
                set(changed TRUE)
            endif()
        endif()
    endforeach()
    if(changed)
        execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zxz -b "${tree}" "${deb}"
            RESULT_VARIABLE failed OUTPUT_QUIET)
        if(failed)
            message(FATAL_ERROR "dpkg-deb cannot pack ${deb} again")
        endif()
    endif()
    file(REMOVE_RECURSE "${tree}")
endforeach()
