#!/bin/bash
# Builds the cross prefix that a Windows build of Tolvane compiles and links
# against: Qt 5 (qtbase, qtwebsockets), OpenSSL 3, libjpeg-turbo, OpenCV, curl
# and jsoncpp, compiled with Debian's mingw-w64 (the -posix compilers, which
# have std::thread) from Debian 12's own source packages. qtwebsockets comes
# from the tarball in third_party/qtwebsockets, since the archive does not serve
# its source package; zlib is Debian's libz-mingw-w64-dev.
#
# Usage: scripts/windows-toolchain.sh [ARCH...]
#   ARCH: i686 (the default) or x86_64, or both; TOLVANE_WIN_ARCHES="i686 x86_64"
#   does the same as arguments.
# Environment:
#   TOLVANE_WIN_PREFIX  the prefix, for one ARCH only; by default
#                       ${XDG_CACHE_HOME:-$HOME/.cache}/tolvane-windows/<triplet>
#   TOLVANE_WIN_CACHE   sources and build folders; by default
#                       ${XDG_CACHE_HOME:-$HOME/.cache}/tolvane-windows
#   TOLVANE_WIN_JOBS    parallel jobs, by default nproc
#
# A library that installed leaves a stamp in <prefix>/.stamps and a rerun skips
# it, so an interrupted run goes on where it stopped; delete a stamp to build
# that library again. Build folders are kept, so that rebuild is incremental.
# <prefix>/toolchain.cmake is the CMake toolchain file for builds on the prefix.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
me=windows-toolchain

die() {
    echo "$me: $*" >&2
    exit 1
}
say() { echo "$me: $*"; }

# The Debian source packages, as `apt-get source` takes them. OpenSSL is held at
# the one 3.0 version whose files the archive serves.
deb_sources="openssl=3.0.20-1~deb12u2 libjsoncpp libjpeg-turbo curl qtbase-opensource-src opencv"
# In build order; the long Qt build comes before OpenCV.
libraries="openssl jsoncpp libjpeg-turbo curl qtbase qtwebsockets opencv"

websockets_tarball=$top/third_party/qtwebsockets/qtwebsockets-everywhere-src-5.15.8.tar.xz
websockets_sums=$top/third_party/qtwebsockets/SHA256SUMS

# ---------------------------------------------------------------- arguments
if [ $# -gt 0 ]; then
    arches="$*"
else
    arches=${TOLVANE_WIN_ARCHES:-i686}
fi
triplets=""
for arch in $arches; do
    case $arch in
        i686 | i686-w64-mingw32) t=i686-w64-mingw32 ;;
        x86_64 | x86_64-w64-mingw32) t=x86_64-w64-mingw32 ;;
        *) die "unknown architecture '$arch': give i686, x86_64 or both" ;;
    esac
    case " $triplets " in
        *" $t "*) ;;
        *) triplets="$triplets $t" ;;
    esac
done
[ -n "$triplets" ] || die "no architecture given: give i686, x86_64 or both"
set -- $triplets
if [ -n "${TOLVANE_WIN_PREFIX:-}" ] && [ $# -gt 1 ]; then
    die "TOLVANE_WIN_PREFIX names one prefix, but$triplets are asked for: build them one at a time"
fi

[ -n "${HOME:-}${XDG_CACHE_HOME:-}" ] || die "neither HOME nor XDG_CACHE_HOME is set: set TOLVANE_WIN_CACHE"
cache=${TOLVANE_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tolvane-windows}
jobs=${TOLVANE_WIN_JOBS:-$(nproc 2>/dev/null || echo 2)}
case $jobs in
    '' | *[!0-9]* | 0) die "TOLVANE_WIN_JOBS must be a positive number, not '$jobs'" ;;
esac
case "$cache${TOLVANE_WIN_PREFIX:-}" in
    *[[:space:]]*) die "the cache and prefix paths must not contain spaces (Qt's build cannot take them)" ;;
esac
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
srcdir=$cache/sources

total_start=$(date +%s)

# The builds take every core but give way to anything else on the machine.
renice -n 19 -p $$ >/dev/null 2>&1 || say "could not lower the priority; building at normal priority"

# ---------------------------------------------------------------- packages
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        env DEBIAN_FRONTEND=noninteractive "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo env DEBIAN_FRONTEND=noninteractive "$@"
    else
        die "'$*' needs root: run this as root or install sudo"
    fi
}
apt_get() { as_root apt-get -o DPkg::Lock::Timeout=900 "$@"; }

missing=""
for pkg in $(grep -v '^#' "$here/windows-packages.txt"); do
    case "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)" in
        *"install ok installed"*) ;;
        *) missing="$missing $pkg" ;;
    esac
done
if [ -n "$missing" ]; then
    say "installing missing packages:$missing"
    apt_get update -qq || die "apt-get update failed"
    apt_get install -y -qq --no-install-recommends $missing || die "could not install:$missing"
fi
for t in $triplets; do
    for tool in "$t-gcc-posix" "$t-g++-posix" "$t-windres"; do
        command -v "$tool" >/dev/null 2>&1 || die "$tool is missing although mingw-w64 is installed"
    done
    [ -f "/usr/$t/include/zlib.h" ] || die "/usr/$t/include/zlib.h is missing although libz-mingw-w64-dev is installed"
done

# ---------------------------------------------------------------- sources
# apt-get source needs deb-src entries; they mirror the deb ones.
have_deb_src() {
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        grep -Eqs '^[[:space:]]*deb-src[[:space:]]|^Types:.*deb-src' "$f" && return 0
    done
    return 1
}
add_deb_src() {
    say "adding deb-src entries beside the deb ones, for apt-get source"
    entries=""
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        stanzas=$(awk 'BEGIN { RS = ""; ORS = "\n\n" }
            /(^|\n)Types:[^\n]*deb([ \n]|$)/ {
                gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print
            }' "$f")
        [ -z "$stanzas" ] || entries="$entries$stanzas

"
    done
    if [ -n "$entries" ]; then
        printf '%s\n' "$entries" | as_root tee /etc/apt/sources.list.d/tolvane-deb-src.sources >/dev/null
    fi
    lines=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p')
    if [ -n "$lines" ]; then
        printf '%s\n' "$lines" | as_root tee /etc/apt/sources.list.d/tolvane-deb-src.list >/dev/null
    fi
    [ -n "$entries$lines" ] || die "no deb entry in the apt sources to mirror as deb-src"
}

# The unpacked tree of a source package, recorded in <cache>/sources/<name>/.tree.
tree_of() {
    d=$srcdir/$1
    [ -f "$d/.tree" ] && [ -d "$d/$(cat "$d/.tree")" ] && echo "$d/$(cat "$d/.tree")"
}
version_of() { cat "$srcdir/$1/.version"; }

fetch_deb_source() {
    package=$1
    name=${package%%=*}
    tree_of "$name" >/dev/null && return 0
    if [ -z "${apt_ready:-}" ]; then
        have_deb_src || add_deb_src
        apt_get update -qq || die "apt-get update failed"
        apt_ready=1
    fi
    d=$srcdir/$name
    rm -rf "$d"
    mkdir -p "$d"
    say "fetching the source of $package"
    if ! (cd "$d" && apt_get source -qq "$package") >"$d/fetch.log" 2>&1; then
        fetch_failed="$fetch_failed
  $package: $(grep -E '^(E|W):' "$d/fetch.log" | tail -n 1)"
        return 0
    fi
    dsc=$(ls "$d"/*.dsc 2>/dev/null | head -n 1)
    tree=$(find "$d" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    if [ -z "$dsc" ] || [ -z "$tree" ]; then
        fetch_failed="$fetch_failed
  $package: apt-get source left no unpacked tree (see $d/fetch.log)"
        return 0
    fi
    sed -n 's/^Version: //p' "$dsc" >"$d/.version"
    basename "$tree" >"$d/.tree"
}

fetch_websockets() {
    [ -f "$websockets_tarball" ] || {
        fetch_failed="$fetch_failed
  qtwebsockets: $websockets_tarball is missing"
        return 0
    }
    if ! (cd "$(dirname "$websockets_tarball")" && sha256sum --quiet -c SHA256SUMS) >/dev/null 2>&1; then
        fetch_failed="$fetch_failed
  qtwebsockets: $websockets_tarball does not match $websockets_sums"
        return 0
    fi
    [ -f "$srcdir/qtwebsockets/.tree" ] && return 0
    rm -rf "$srcdir/qtwebsockets"
    mkdir -p "$srcdir/qtwebsockets"
    tar -xJf "$websockets_tarball" -C "$srcdir/qtwebsockets"
    echo 5.15.8 >"$srcdir/qtwebsockets/.version"
    echo qtwebsockets-everywhere-src-5.15.8 >"$srcdir/qtwebsockets/.tree"
}

say "checking the sources in $srcdir"
mkdir -p "$srcdir"
fetch_failed=""
for package in $deb_sources; do
    fetch_deb_source "$package"
done
fetch_websockets
if [ -n "$fetch_failed" ]; then
    die "these sources could not be had, so nothing was built:$fetch_failed"
fi
for package in $deb_sources qtwebsockets; do
    say "  ${package%%=*} $(version_of "${package%%=*}")"
done

# ---------------------------------------------------------------- sources' own fixes
# Applied once to the unpacked trees; each is idempotent.
qt_src=$(tree_of qtbase-opensource-src)
# qmake's win32-g++ mkspec calls <CROSS_COMPILE>gcc; MINGW_COMPILER_SUFFIX (a
# device option, kept in the installed qdevice.pri) picks the -posix compilers.
mkspec_conf=$qt_src/mkspecs/win32-g++/qmake.conf
if ! grep -q MINGW_COMPILER_SUFFIX "$mkspec_conf"; then
    cat >>"$mkspec_conf" <<'EOF'

# Debian's mingw-w64 ships a compiler per thread model; the device option
# MINGW_COMPILER_SUFFIX (-posix) picks one.
!isEmpty(MINGW_COMPILER_SUFFIX) {
    QMAKE_CC         = $${CROSS_COMPILE}gcc$${MINGW_COMPILER_SUFFIX}
    QMAKE_CXX        = $${CROSS_COMPILE}g++$${MINGW_COMPILER_SUFFIX}
    QMAKE_LINK       = $${CROSS_COMPILE}g++$${MINGW_COMPILER_SUFFIX}
    QMAKE_LINK_C     = $${CROSS_COMPILE}gcc$${MINGW_COMPILER_SUFFIX}
}
EOF
fi

# Debian's pic.patch makes OpenSSL's 32-bit x86 assembly ELF position
# independent code (GOT-relative calls), which a COFF object cannot hold; the
# Windows build goes without it. Assembly made with it is dropped too.
ssl_src=$(tree_of openssl)
if grep -q _GLOBAL_OFFSET_TABLE_ "$ssl_src/crypto/perlasm/cbc.pl"; then
    say "taking Debian's pic.patch back out of OpenSSL's source"
    (cd "$ssl_src" && patch -R -p1 --quiet <debian/patches/pic.patch) ||
        die "could not take debian/patches/pic.patch out of $ssl_src"
    rm -rf "$cache"/build/*/openssl
fi

# ---------------------------------------------------------------- builds
fmt_time() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# Runs a command line only when it differs from the one that configured the
# build folder last time (or the folder has no Makefile yet).
configure_once() {
    memo=$bdir/.tolvane-configure
    line=$(printf '%q ' "$@")
    if [ -f "$bdir/Makefile" ] && [ -f "$memo" ] && [ "$(cat "$memo")" = "$line" ]; then
        echo "configured already with the same options"
        return 0
    fi
    rm -f "$memo"
    "$@"
    printf '%s' "$line" >"$memo"
}

cmake_build() {
    src=$1
    shift
    cmake -S "$src" -B "$bdir" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$prefix/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        "$@"
    cmake --build "$bdir" -j "$jobs"
    cmake --install "$bdir"
}

build_openssl() {
    case $triplet in
        i686-*) set -- mingw -msse2 ;;
        x86_64-*) set -- mingw64 ;;
    esac
    cd "$bdir"
    configure_once env CC=gcc-posix CXX=g++-posix perl "$(tree_of openssl)/Configure" "$@" \
        --cross-compile-prefix="$triplet-" --prefix="$prefix" --libdir=lib \
        shared no-tests
    make -j "$jobs"
    # install_sw leaves out the manual pages and HTML docs.
    make install_sw
}

build_jsoncpp() {
    cmake_build "$(tree_of libjsoncpp)" \
        -DBUILD_SHARED_LIBS=ON -DBUILD_STATIC_LIBS=OFF -DBUILD_OBJECT_LIBS=OFF \
        -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
        -DJSONCPP_WITH_EXAMPLE=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=ON \
        -DJSONCPP_WITH_CMAKE_PACKAGE=ON
}

build_libjpeg_turbo() {
    cmake_build "$(tree_of libjpeg-turbo)" \
        -DENABLE_SHARED=ON -DENABLE_STATIC=OFF -DWITH_TURBOJPEG=OFF \
        -DREQUIRE_SIMD=ON
}

build_curl() {
    cmake_build "$(tree_of curl)" \
        -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF -DBUILD_CURL_EXE=ON \
        -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DOPENSSL_ROOT_DIR="$prefix" \
        -DCURL_WINDOWS_SSPI=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
        -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
        -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
        -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_MANUAL=OFF \
        -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
}

build_qtbase() {
    cd "$bdir"
    # Debian's source lacks sqlite and wintab: no SQLite driver, no tablet
    # events. Accessibility goes through UI Automation.
    configure_once "$qt_src/configure" -prefix "$prefix" \
        -xplatform win32-g++ -device-option CROSS_COMPILE="$triplet-" \
        -device-option MINGW_COMPILER_SUFFIX=-posix \
        -opensource -confirm-license -release -shared \
        -nomake examples -nomake tests -no-compile-examples \
        -no-opengl -no-feature-tabletevent -no-sql-sqlite -no-icu -no-dbus \
        -system-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype \
        -openssl-runtime OPENSSL_INCDIR="$prefix/include" \
        $arch_flags_qt
    make -j "$jobs"
    make install
}

build_qtwebsockets() {
    cd "$bdir"
    # The tarball is a git export without forwarding headers; git_build has
    # qmake run syncqt to make them.
    "$prefix/bin/qmake" CONFIG+=git_build "$srcdir/qtwebsockets/$(cat "$srcdir/qtwebsockets/.tree")"
    make -j "$jobs"
    make install
}

build_opencv() {
    # Debian's source has no 3rdparty/: every bundled library is off, and JPEG
    # comes from the libjpeg-turbo built here. Cameras go through DirectShow.
    # OpenCV looks for pthreads on Unix only; MinGW's winpthreads runs its
    # parallel_for, which would otherwise be serial.
    cmake_build "$(tree_of opencv)" \
        -DBUILD_LIST=core,imgproc,imgcodecs,videoio \
        -DBUILD_SHARED_LIBS=ON -DBUILD_opencv_world=OFF \
        -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF \
        -DBUILD_DOCS=OFF -DBUILD_opencv_apps=OFF -DBUILD_JAVA=OFF \
        -DBUILD_opencv_python2=OFF -DBUILD_opencv_python3=OFF \
        -DOPENCV_PYTHON_SKIP_DETECTION=ON -DOPENCV_GENERATE_PKGCONFIG=OFF \
        -DENABLE_PRECOMPILED_HEADERS=OFF \
        -DBUILD_ZLIB=OFF -DBUILD_JPEG=OFF -DBUILD_PNG=OFF -DBUILD_TIFF=OFF \
        -DBUILD_WEBP=OFF -DBUILD_OPENJPEG=OFF -DBUILD_OPENEXR=OFF \
        -DBUILD_PROTOBUF=OFF -DBUILD_ITT=OFF -DBUILD_IPP_IW=OFF \
        -DWITH_JPEG=ON -DWITH_PNG=OFF -DWITH_TIFF=OFF -DWITH_WEBP=OFF \
        -DWITH_OPENJPEG=OFF -DWITH_JASPER=OFF -DWITH_OPENEXR=OFF \
        -DWITH_IMGCODEC_HDR=OFF -DWITH_IMGCODEC_SUNRASTER=OFF \
        -DWITH_DSHOW=ON -DWITH_MSMF=OFF -DWITH_OBSENSOR=OFF \
        -DWITH_FFMPEG=OFF -DWITH_GSTREAMER=OFF -DWITH_1394=OFF \
        -DWITH_OPENCL=OFF -DWITH_ITT=OFF -DWITH_IPP=OFF -DWITH_TBB=OFF \
        -DWITH_OPENMP=OFF -DWITH_EIGEN=OFF -DWITH_LAPACK=OFF \
        -DWITH_PTHREADS_PF=ON -DHAVE_PTHREAD=ON -DOPENCV_LINKER_LIBS=pthread \
        -DWITH_PROTOBUF=OFF -DWITH_QUIRC=OFF -DWITH_ADE=OFF \
        -DWITH_DIRECTX=OFF -DWITH_CUDA=OFF -DWITH_VULKAN=OFF \
        -DWITH_QT=OFF -DWITH_GTK=OFF -DWITH_WIN32UI=OFF -DWITH_VTK=OFF \
        -DWITH_GDAL=OFF -DWITH_GDCM=OFF -DWITH_OPENVX=OFF -DWITH_VA=OFF \
        -DWITH_CAROTENE=OFF
}

# What each library must have installed; a library whose files are not all
# there is not stamped. A pattern may be a glob.
expected_files() {
    case $triplet in
        i686-*) dll_arch= ;;
        x86_64-*) dll_arch=-x64 ;;
    esac
    case $1 in
        openssl) echo "bin/libssl-3$dll_arch.dll bin/libcrypto-3$dll_arch.dll include/openssl/ssl.h
            lib/libssl.dll.a lib/libcrypto.dll.a" ;;
        jsoncpp) echo "bin/libjsoncpp*.dll include/json/json.h lib/cmake/jsoncpp/jsoncppConfig.cmake" ;;
        libjpeg-turbo) echo "bin/libjpeg-62.dll include/jpeglib.h lib/libjpeg.dll.a" ;;
        curl) echo "bin/libcurl*.dll include/curl/curl.h lib/cmake/CURL/CURLConfig.cmake" ;;
        qtbase) echo "bin/qmake bin/moc bin/rcc bin/uic bin/Qt5Core.dll bin/Qt5Gui.dll bin/Qt5Widgets.dll
            bin/Qt5Network.dll bin/Qt5Test.dll plugins/platforms/qwindows.dll lib/cmake/Qt5/Qt5Config.cmake" ;;
        qtwebsockets) echo "bin/Qt5WebSockets.dll lib/cmake/Qt5WebSockets/Qt5WebSocketsConfig.cmake" ;;
        opencv) echo "bin/libopencv_core*.dll bin/libopencv_imgproc*.dll bin/libopencv_imgcodecs*.dll
            bin/libopencv_videoio*.dll lib/cmake/opencv4/OpenCVConfig.cmake" ;;
    esac
}
check_installed() {
    absent=""
    for pattern in $(expected_files "$1"); do
        found=no
        for f in "$prefix"/$pattern; do
            [ -e "$f" ] && found=yes
        done
        [ $found = yes ] || absent="$absent $pattern"
    done
    if [ -n "$absent" ]; then
        echo "$me: $triplet: $1 installed without:$absent" >&2
        return 1
    fi
}

# A small program that uses every library, built on the prefix: the proof that
# a Windows build of the project can be configured and linked there.
check_prefix() {
    d=$cache/build/$triplet/check
    rm -rf "$d"
    mkdir -p "$d/src"
    cat >"$d/src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(prefix_check CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network WebSockets Test)
find_package(Threads REQUIRED)
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs videoio)
find_package(CURL REQUIRED)
find_package(jsoncpp CONFIG REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
set(CMAKE_AUTOMOC ON)
add_executable(prefix_check WIN32 main.cpp)
target_link_libraries(prefix_check PRIVATE Qt5::Widgets Qt5::Network Qt5::WebSockets
    Qt5::Test Threads::Threads ${OpenCV_LIBS} CURL::libcurl JsonCpp::JsonCpp
    OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB)
CMAKE
    cat >"$d/src/main.cpp" <<'CPP'
#include <QApplication>
#include <QSslSocket>
#include <QTest>
#include <QWebSocket>
#include <QWidget>
#include <curl/curl.h>
#include <json/json.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <openssl/evp.h>
#include <thread>
#include <vector>
#include <zlib.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    QWebSocket socket;
    const bool ssl = QSslSocket::supportsSsl();
    cv::Mat image(8, 8, CV_8UC3, cv::Scalar(1, 2, 3));
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", image, jpeg);
    cv::VideoCapture camera;
    Json::Value value;
    value["curl"] = curl_version();
    value["zlib"] = zlibVersion();
    value["sha256"] = EVP_MD_get_size(EVP_sha256());
    std::thread worker([] {});
    worker.join();
    return ssl && !jpeg.empty() && !camera.isOpened() ? 0 : 1;
}
CPP
    cmake -S "$d/src" -B "$d/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$prefix/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release
    cmake --build "$d/build" -j "$jobs"
    [ -f "$d/build/prefix_check.exe" ]
}

write_toolchain_file() {
    case $triplet in
        i686-*) processor=i686 flags=-msse2 ;;
        x86_64-*) processor=x86_64 flags= ;;
    esac
    mkdir -p "$prefix"
    cat >"$prefix/toolchain.cmake" <<EOF
# CMake toolchain file for $triplet builds on this prefix; written by
# scripts/windows-toolchain.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR $processor)
set(CMAKE_C_COMPILER $triplet-gcc-posix)
set(CMAKE_CXX_COMPILER $triplet-g++-posix)
set(CMAKE_RC_COMPILER $triplet-windres)
set(CMAKE_C_FLAGS_INIT "$flags")
set(CMAKE_CXX_FLAGS_INIT "$flags")
set(CMAKE_FIND_ROOT_PATH "$prefix" /usr/$triplet)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

version_for() {
    case $1 in
        openssl) version_of openssl ;;
        jsoncpp) version_of libjsoncpp ;;
        libjpeg-turbo) version_of libjpeg-turbo ;;
        curl) version_of curl ;;
        qtbase) version_of qtbase-opensource-src ;;
        qtwebsockets) version_of qtwebsockets ;;
        opencv) version_of opencv ;;
    esac
}

summary=""
for triplet in $triplets; do
    if [ -n "${TOLVANE_WIN_PREFIX:-}" ]; then
        mkdir -p "$TOLVANE_WIN_PREFIX"
        prefix=$(cd "$TOLVANE_WIN_PREFIX" && pwd)
    else
        prefix=$cache/$triplet
    fi
    case $triplet in
        i686-*) arch_flags_qt="QMAKE_CFLAGS+=-msse2 QMAKE_CXXFLAGS+=-msse2" ;;
        x86_64-*) arch_flags_qt="" ;;
    esac
    stamps=$prefix/.stamps
    logs=$cache/build/$triplet/logs
    mkdir -p "$stamps" "$logs"
    write_toolchain_file
    say "$triplet: prefix $prefix"
    for lib in $libraries; do
        version=$(version_for "$lib")
        if [ -f "$stamps/$lib" ] && [ "$(cat "$stamps/$lib")" = "$version" ]; then
            say "$triplet: $lib $version is built already"
            summary="$summary
  $triplet $lib: built before"
            continue
        fi
        rm -f "$stamps/$lib"
        bdir=$cache/build/$triplet/$lib
        mkdir -p "$bdir"
        log=$logs/$lib.log
        say "$triplet: building $lib $version (log: $log)"
        start=$(date +%s)
        set +e
        (
            set -e
            "build_$(echo "$lib" | tr - _)"
        ) >"$log" 2>&1
        rc=$?
        set -e
        took=$(($(date +%s) - start))
        if [ $rc -ne 0 ]; then
            tail -n 40 "$log" >&2
            die "$triplet: $lib failed after $(fmt_time $took); the whole log is $log"
        fi
        check_installed "$lib" || die "$triplet: $lib is not stamped; its log is $log"
        echo "$version" >"$stamps/$lib"
        say "$triplet: $lib built in $(fmt_time $took)"
        summary="$summary
  $triplet $lib: $(fmt_time $took)"
    done
    # The compiler's and zlib's DLLs beside the libraries', so that <prefix>/bin
    # holds every DLL a program built here needs.
    case $triplet in
        i686-*) runtime="libgcc_s_dw2-1.dll" ;;
        x86_64-*) runtime="libgcc_s_seh-1.dll" ;;
    esac
    for dll in $runtime libstdc++-6.dll libwinpthread-1.dll zlib1.dll; do
        found=$("$triplet-g++-posix" -print-file-name="$dll")
        [ -f "$found" ] || die "$triplet: the mingw-w64 runtime $dll is not where $triplet-g++-posix looks"
        cp "$found" "$prefix/bin/$dll"
    done
    say "$triplet: building a program that uses every library on the prefix"
    set +e
    (
        set -e
        check_prefix
    ) >"$logs/check.log" 2>&1
    rc=$?
    set -e
    if [ $rc -ne 0 ]; then
        tail -n 40 "$logs/check.log" >&2
        die "$triplet: a program using the prefix does not build; the whole log is $logs/check.log"
    fi
    say "$triplet: the prefix is complete: $prefix"
done
say "done in $(fmt_time $(($(date +%s) - total_start))):$summary"
