# `make package-windows`: the Windows installer Tolvane-<version>-win32.exe (NSIS)
# and the same files as a zip, in <build>/package/.
#
#   $PROGRAMFILES\Tolvane\   Tolvane.exe and everything it loads (the DLLs and Qt
#                            plugins of bin/), face.png, the face landmark model
#                            shape_predictor_5_face_landmarks.dat, the reader stand-in
#                            SDTAPI.dll, which the deployer replaces with the
#                            reader maker's, and the uninstaller
#   Start menu               Tolvane
#   HKLM\...\Run             Tolvane starts at every user's logon
#
# The uninstaller removes what the installer put there and the autostart entry;
# what the program wrote for each user (%LOCALAPPDATA%\Tolvane: run log,
# settings changes, pictures) stays. `Tolvane-<version>-win32.exe /S` installs
# without asking, as deployment tools run it. The program is signed as it is
# staged and the installer once it is built (scripts/sign-windows.sh).

set(TOLVANE_WIN_BIN ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
install(TARGETS Tolvane RUNTIME DESTINATION . COMPONENT tolvane)
# Everything the program loads was put beside it by the windows_runtime target:
# the program's own DLLs, the reader stand-in, the libraries of the prefix and
# Qt's plugins. Test folders and import libraries stay in the build.
install(DIRECTORY ${TOLVANE_WIN_BIN}/ DESTINATION . COMPONENT tolvane
    FILES_MATCHING PATTERN "*.dll" PATTERN "face.png" PATTERN "shape_predictor_5_face_landmarks.dat")
install(FILES pellix/pellix.h DESTINATION include COMPONENT tolvane)
install(FILES README.md DESTINATION . COMPONENT tolvane)
install(CODE "
    execute_process(COMMAND sh \"${PROJECT_SOURCE_DIR}/scripts/sign-windows.sh\" \"${CMAKE_BINARY_DIR}/signing\"
        \"\${CMAKE_INSTALL_PREFIX}/Tolvane.exe\" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR \"Signing Tolvane.exe failed\")
    endif()" COMPONENT tolvane)

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME Tolvane)
set(CPACK_PACKAGE_VENDOR Tolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tray agent that reads ID cards and collects face photos for a web page")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(tolvane_win_suffix win32)
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES")
else()
    set(tolvane_win_suffix win64)
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
endif()
set(CPACK_PACKAGE_FILE_NAME Tolvane-${PROJECT_VERSION}-${tolvane_win_suffix})
set(CPACK_PACKAGE_INSTALL_DIRECTORY Tolvane)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Tolvane)
set(CPACK_PACKAGE_EXECUTABLES Tolvane Tolvane)
set(CPACK_NSIS_DISPLAY_NAME Tolvane)
set(CPACK_NSIS_PACKAGE_NAME Tolvane)
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/Resources/Tolvane.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/Resources/Tolvane.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME Tolvane.exe)
set(CPACK_NSIS_MODIFY_PATH OFF)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# Every user's logon starts it. Running copies are ended before their files
# are removed (a tray program closes its window rather than end, so they are
# ended by force; they keep nothing unsaved).
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS
    "WriteRegStr HKLM 'Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run' 'Tolvane' '\\\"$INSTDIR\\\\Tolvane.exe\\\"'")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS
    "DeleteRegValue HKLM 'Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run' 'Tolvane'
  nsExec::Exec 'taskkill /F /IM Tolvane.exe'
  Sleep 1000")
set(CPACK_COMPONENTS_ALL tolvane)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};tolvane;/")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
