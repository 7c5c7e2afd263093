# The commands of the README: `make run`, `make test` and `make package`;
# `make test-sanitizers` runs the suite once more with ASan and UBSan.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_ARGS ?=
SANITIZER_BUILD_DIR ?= build-asan
# The Windows build: i686 ships; TOLVANE_WIN_ARCH=x86_64 builds the other.
TOLVANE_WIN_ARCH ?= i686
ifeq ($(TOLVANE_WIN_ARCH),i686)
WINDOWS_BUILD_DIR ?= build-windows
else
WINDOWS_BUILD_DIR ?= build-windows-$(TOLVANE_WIN_ARCH)
endif

.PHONY: all deps configure build run test test-sanitizers package bench format clean windows-toolchain windows test-windows package-windows bench-windows

all: build

deps:
	@sh scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	sh scripts/run.sh $(BUILD_DIR)

# Tests labelled "long" (the face page's long random run) only run on request:
# `cd build && ctest -L long`.
test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -LE long $(CTEST_ARGS)

# The whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer in a
# folder of its own. The fuzz runs are left out: `make test` already runs them
# under both sanitizers.
test-sanitizers: deps
	cmake -S . -B $(SANITIZER_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
		-DWITH_SANITIZERS=ON -DWITH_BENCHMARKS=OFF
	cmake --build $(SANITIZER_BUILD_DIR) -j $(JOBS)
	cd $(SANITIZER_BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -E '^(fuzz_|pellix_fuzz)' -LE long $(CTEST_ARGS)

# The Debian package, in $(BUILD_DIR)/package/.
package: build
	cd $(BUILD_DIR) && cpack -G DEB

bench: build
	sh scripts/bench.sh $(BUILD_DIR)

format: configure
	cmake --build $(BUILD_DIR) --target format

clean:
	rm -rf $(BUILD_DIR) $(SANITIZER_BUILD_DIR)

# The Windows cross prefix (Qt, OpenSSL, OpenCV, curl, jsoncpp) built from
# Debian's sources, for i686 unless TOLVANE_WIN_ARCHES="i686 x86_64" says more;
# it lands in ~/.cache/tolvane-windows/<triplet> unless TOLVANE_WIN_PREFIX is set.
windows-toolchain:
	bash scripts/windows-toolchain.sh

# Tolvane.exe, its DLLs and everything they load, in $(WINDOWS_BUILD_DIR)/bin/,
# cross-built on the prefix of `make windows-toolchain`, with the demo camera
# clip beside them: the Linux build in $(BUILD_DIR) writes it, as its writer
# runs on the build machine only.
WINDOWS_CONFIGURE = TOLVANE_WIN_ARCH=$(TOLVANE_WIN_ARCH) cmake -S . -B $(WINDOWS_BUILD_DIR) -G Ninja \
	-DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-mingw.cmake \
	-DWITH_BENCHMARKS=OFF -DTOLVANE_DEMO_CLIP_SOURCE=$(abspath $(BUILD_DIR))/demo/facedemo.avi
windows: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target democlip_video
	$(WINDOWS_CONFIGURE) -DWITH_TESTS=OFF
	cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS)

# A test process under Wine now and then does not end after its last test
# function has passed (seen with tst_tlspolicy, tst_facevalidation,
# tst_startproblems, tst_endsession and tst_instancepipe, whichever runs
# early in a fresh prefix or under load; the cause is not known); such a
# test runs once more, and ctest names it.
# WINDOWS_CTEST_REPEAT= runs each test once.
WINDOWS_CTEST_REPEAT ?= --repeat until-pass:2
# The Windows build's tests under Wine, built in the same folder (the program's
# objects are shared with `make windows`), run by Wine (scripts/wine-run.sh,
# CMake's cross-compiling emulator) in a
# fresh Wine prefix on an X server of their own (scripts/test-windows.sh). The
# installer's check takes the face photo with the Linux build's stand-in face
# services.
test-windows: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target democlip_video facestandin
	$(WINDOWS_CONFIGURE) -DWITH_TESTS=ON
	cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS)
	xvfb-run -a -s "-screen 0 1280x1024x24" bash scripts/test-windows.sh $(WINDOWS_BUILD_DIR) $(BUILD_DIR) $(JOBS) \
		--output-on-failure -LE long $(WINDOWS_CTEST_REPEAT) $(CTEST_ARGS)

# The Windows installer (NSIS) and zip in $(WINDOWS_BUILD_DIR)/package/, the
# program and the installer signed (scripts/sign-windows.sh; a test certificate
# unless TOLVANE_SIGN_CERT and TOLVANE_SIGN_KEY name the deployer's).
package-windows: windows
	cd $(WINDOWS_BUILD_DIR) && rm -rf package && cpack -G "NSIS;ZIP"
	sh scripts/sign-windows.sh $(WINDOWS_BUILD_DIR)/signing $(WINDOWS_BUILD_DIR)/package/Tolvane-*.exe

# The card round trip of Tolvane.exe under Wine beside the Linux build's, with
# the status round trip of each as its floor (scripts/bench-windows.sh). Needs
# the Linux build and the Windows build with its tests (make test-windows).
bench-windows: build
	cmake --build $(BUILD_DIR) --target wsprobe
	xvfb-run -a -s "-screen 0 1280x1024x24" bash scripts/bench-windows.sh $(BUILD_DIR) $(WINDOWS_BUILD_DIR)
