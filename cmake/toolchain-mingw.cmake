# Cross-compiling Tolvane for Windows with Debian's MinGW-w64 on the prefix that
# scripts/windows-toolchain.sh builds (Qt, OpenSSL, OpenCV, curl, jsoncpp).
#
#   TOLVANE_WIN_ARCH    i686 (the default: the build that ships) or x86_64
#   TOLVANE_WIN_PREFIX  the prefix; by default
#                       ${XDG_CACHE_HOME:-$HOME/.cache}/tolvane-windows/<triplet>
#
# Both are read from the cache (-D) or else from the environment. CMake reads
# this file again for every try_compile, where only the environment and the
# variables named in CMAKE_TRY_COMPILE_PLATFORM_VARIABLES are seen.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLVANE_WIN_ARCH TOLVANE_WIN_PREFIX)

if(NOT TOLVANE_WIN_ARCH)
    if(DEFINED ENV{TOLVANE_WIN_ARCH} AND NOT "$ENV{TOLVANE_WIN_ARCH}" STREQUAL "")
        set(TOLVANE_WIN_ARCH "$ENV{TOLVANE_WIN_ARCH}")
    else()
        set(TOLVANE_WIN_ARCH i686)
    endif()
endif()
if(TOLVANE_WIN_ARCH STREQUAL "i686")
    # SSE2 as the prefix was built with; every processor Windows 10 runs on has it.
    set(tolvane_win_flags "-msse2")
elseif(TOLVANE_WIN_ARCH STREQUAL "x86_64")
    set(tolvane_win_flags "")
else()
    message(FATAL_ERROR "TOLVANE_WIN_ARCH is '${TOLVANE_WIN_ARCH}': give i686 or x86_64")
endif()
set(tolvane_win_triplet ${TOLVANE_WIN_ARCH}-w64-mingw32)

if(NOT TOLVANE_WIN_PREFIX)
    if(DEFINED ENV{TOLVANE_WIN_PREFIX} AND NOT "$ENV{TOLVANE_WIN_PREFIX}" STREQUAL "")
        set(TOLVANE_WIN_PREFIX "$ENV{TOLVANE_WIN_PREFIX}")
    elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
        set(TOLVANE_WIN_PREFIX "$ENV{XDG_CACHE_HOME}/tolvane-windows/${tolvane_win_triplet}")
    else()
        set(TOLVANE_WIN_PREFIX "$ENV{HOME}/.cache/tolvane-windows/${tolvane_win_triplet}")
    endif()
endif()
if(NOT EXISTS "${TOLVANE_WIN_PREFIX}/lib/cmake/Qt5/Qt5Config.cmake")
    message(FATAL_ERROR "No Windows prefix for ${tolvane_win_triplet} at ${TOLVANE_WIN_PREFIX}: "
        "TOLVANE_WIN_ARCHES=${TOLVANE_WIN_ARCH} make windows-toolchain builds it "
        "(TOLVANE_WIN_PREFIX chooses another)")
endif()

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${TOLVANE_WIN_ARCH})
# The -posix compilers: the -win32 thread model has no std::thread.
set(CMAKE_C_COMPILER ${tolvane_win_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tolvane_win_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${tolvane_win_triplet}-windres)
set(CMAKE_C_FLAGS_INIT "${tolvane_win_flags}")
set(CMAKE_CXX_FLAGS_INIT "${tolvane_win_flags}")

# Libraries, headers and CMake packages from the prefix and MinGW's own folder;
# programs (Qt's moc, rcc, uic) are the build machine's.
set(CMAKE_FIND_ROOT_PATH "${TOLVANE_WIN_PREFIX}" /usr/${tolvane_win_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
