# `make package`: the Debian package "tolvane" (cpack -G DEB in the build folder).
#
#   /usr/bin/tolvane                      launcher: the user's data folder as working directory
#   /usr/lib/tolvane/                     Tolvane, its libraries (libTolvaneBase.so, libTolvaneConfig.so,
#                                         libTolvaneHttp.so, the face library libTolvaneFace.so),
#                                         libPellix.so, face.png, the face landmark model
#                                         shape_predictor_5_face_landmarks.dat, Setup.ini (-> /etc)
#                                         and the reader maker's libSDTAPI.so, put there by the deployer
#   /usr/include/tolvane/pellix.h         Pellix's header
#   /etc/tolvane/Setup.ini                sample settings, every key at its default (conffile)
#   /etc/xdg/autostart/tolvane.desktop    started with the desktop session (conffile)
#   /usr/share/applications/tolvane.desktop, the icon, the manual page, README and copyright
#
# The reader stand-in, the face service stand-ins and the demo clip are for
# trying the program from the build folder and are not packaged.
if(WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/PackageWindows.cmake)
    return()
endif()
if(NOT UNIX OR APPLE)
    return()
endif()

set(TOLVANE_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(TOLVANE_LIBDIR lib/tolvane)
set(TOLVANE_PACKAGE_STAGE ${CMAKE_BINARY_DIR}/package-stage)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The launcher finds the program in its folder, the program its libraries
# beside itself ($ORIGIN); Pellix is loaded by other programs and needs none.
set_target_properties(Pellix PROPERTIES INSTALL_RPATH "")

install(TARGETS Tolvane RUNTIME DESTINATION ${TOLVANE_LIBDIR} COMPONENT tolvane)
install(TARGETS Pellix base config httpclient TolvaneFace
    LIBRARY DESTINATION ${TOLVANE_LIBDIR} COMPONENT tolvane NAMELINK_SKIP)
# The C runtime's start files bring a compiler banner of their own, which the
# strip leaves; build/bin keeps everything for debugging.
install(CODE "
    foreach(binary Tolvane libPellix.so libTolvaneBase.so libTolvaneConfig.so libTolvaneHttp.so
            libTolvaneFace.so)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TOLVANE_LIBDIR}/\${binary}\" RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR \"objcopy failed on \${binary}\")
        endif()
    endforeach()" COMPONENT tolvane)
install(FILES pellix/pellix.h DESTINATION include/tolvane COMPONENT tolvane)
install(FILES Resources/face.png DESTINATION ${TOLVANE_LIBDIR} COMPONENT tolvane)
# The local face check's landmark model, found beside the program.
install(FILES ${TOLVANE_FACE_MODEL} DESTINATION ${TOLVANE_LIBDIR} COMPONENT tolvane)
install(PROGRAMS ${TOLVANE_PACKAGING}/tolvane DESTINATION bin COMPONENT tolvane)

# The program reads Setup.ini beside itself; the deployer edits it under /etc.
file(MAKE_DIRECTORY ${TOLVANE_PACKAGE_STAGE})
file(CREATE_LINK /etc/tolvane/Setup.ini ${TOLVANE_PACKAGE_STAGE}/Setup.ini SYMBOLIC)
install(FILES ${TOLVANE_PACKAGE_STAGE}/Setup.ini DESTINATION ${TOLVANE_LIBDIR} COMPONENT tolvane)
# Written from the table of keys at build time (tools/settingsdoc).
install(FILES ${TOLVANE_SAMPLE_SETTINGS} DESTINATION /etc/tolvane RENAME Setup.ini COMPONENT tolvane)
install(FILES ${TOLVANE_PACKAGING}/tolvane-autostart.desktop DESTINATION /etc/xdg/autostart
    RENAME tolvane.desktop COMPONENT tolvane)
install(FILES ${TOLVANE_PACKAGING}/tolvane.desktop DESTINATION share/applications COMPONENT tolvane)
install(FILES Resources/Tolvane.png DESTINATION share/icons/hicolor/256x256/apps RENAME tolvane.png
    COMPONENT tolvane)

# Debian's documentation files: compressed, without time stamps.
find_program(GZIP_EXE gzip)
configure_file(${TOLVANE_PACKAGING}/tolvane.1 ${TOLVANE_PACKAGE_STAGE}/tolvane.1 @ONLY)
foreach(file tolvane.1 changelog)
    if(file STREQUAL "changelog")
        set(source ${TOLVANE_PACKAGING}/changelog)
    else()
        set(source ${TOLVANE_PACKAGE_STAGE}/${file})
    endif()
    add_custom_command(OUTPUT ${TOLVANE_PACKAGE_STAGE}/${file}.gz
        COMMAND ${GZIP_EXE} -9nc ${source} > ${TOLVANE_PACKAGE_STAGE}/${file}.gz
        DEPENDS ${source} VERBATIM)
    list(APPEND TOLVANE_PACKAGE_DOCS ${TOLVANE_PACKAGE_STAGE}/${file}.gz)
endforeach()
add_custom_target(package_docs ALL DEPENDS ${TOLVANE_PACKAGE_DOCS})
install(FILES ${TOLVANE_PACKAGE_STAGE}/tolvane.1.gz DESTINATION share/man/man1 COMPONENT tolvane)
install(FILES ${TOLVANE_PACKAGE_STAGE}/changelog.gz ${TOLVANE_PACKAGING}/copyright README.md
    DESTINATION share/doc/tolvane COMPONENT tolvane)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tolvane maintainers <maintainers@users.noreply.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tray agent that reads ID cards and collects face photos for a web page")
# The summary is the first line; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tolvane sits in the notification area of a registration clerk's desktop and\n"
    "serves the registration web page over a local WebSocket server: it reads the\n"
    "resident ID card on the reader and collects a face photo that passes the\n"
    "face quality checks. The desktop session starts it for every user.\n"
    "\n"
    "The package also holds Pellix, a small library that enciphers short text\n"
    "records, and its header.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Every label, button and message is Chinese: without a font that has its
# glyphs, the window shows boxes.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei | fonts-noto-cjk | fonts-wqy-zenhei")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${TOLVANE_PACKAGING}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_COMPONENTS_ALL tolvane)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};tolvane;/")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebWithoutLdconfig.cmake)
include(CPack)
