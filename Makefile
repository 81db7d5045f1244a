SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c
# Everyday commands. Each installs the Debian packages its work needs and that
# are missing (scripts/install-deps names the sets), configures CMake into its
# build folder and builds what it needs first.
BUILD := build
SANITIZE_BUILD := build-sanitize
PACKAGE_BUILD := $(BUILD)/package
DISTRO_BUILD := build-distro
PREFIX := /usr/local
JOBS := $(shell nproc)
# The Windows port's own files (src/win32_*, src/keys_win32.cpp) are checked
# by the MinGW-w64 build, with its headers, not here.
WINDOWS_SOURCES := $(wildcard src/win32_*.cpp src/keys_win32.cpp)
# The page's own files (src/web_*, src/keys_web.cpp) are checked by the
# emscripten build, with its headers: make lint-web.
WEB_SOURCES := $(wildcard src/web_*.cpp src/keys_web.cpp)
SOURCES := $(filter-out $(WINDOWS_SOURCES) $(WEB_SOURCES),$(wildcard src/*.cpp tests/*.cpp bench/*.cpp tools/*.cpp))
# The tests run here and in CI fail, rather than skip, where a program or file
# they need is missing: each target installs what its tests need first. A
# plain ctest in a build folder skips them instead (tests/needs.h).
export GLOWFLOCK_TEST_REQUIRE_ALL ?= 1
# Quiet CMake builds: no "Entering directory" lines from the generated makefiles.
CMAKE_BUILD = cmake --build $(BUILD) -j$(JOBS) -- --no-print-directory

.PHONY: run test check-slow check-wms check-sanitize lint bench package check-package check-distro-build install install-build uninstall \
	picture images check-images build build-demo clean windows check-windows bench-compare web bench-web lint-web \
	package-arm64 package-armhf check-arm update-arm-lock check-web web-test-driver

# The demo: only what it needs is installed and built.
run: build-demo
	@./$(BUILD)/glowflock

# The fast suite: unit tests, the real window under Xvfb, benchmark smoke runs.
test: build
	@cd $(BUILD) && ctest --output-on-failure -LE 'slow|windows|arm|wms|web'

# The real window under a compositing window manager (mutter, in a session bus
# of its own): every switch to full screen and back exact on the screen.
check-wms: build
	@scripts/install-deps wms
	@cd $(BUILD) && ctest --output-on-failure -L wms

# The slower checks of the real binary: memcheck, a 30 s soak, 40 lost servers.
check-slow: build
	@scripts/install-deps check
	@cd $(BUILD) && ctest --output-on-failure -L slow

# The picture code and its unit tests under AddressSanitizer and UBSan.
check-sanitize:
	@scripts/install-deps build test
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DGLOWFLOCK_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD) --target unit_tests -j$(JOBS) -- --no-print-directory
	./$(SANITIZE_BUILD)/unit_tests --gtest_brief=1

# clang-tidy (checks in .clang-tidy) and cppcheck on our own sources.
lint: build
	@scripts/install-deps check
	@echo "clang-tidy: $(words $(SOURCES)) files of src/, tests/, bench/ and tools/ (about 2 minutes) ..."
	@printf '%s\n' $(SOURCES) | xargs -P$(JOBS) -n1 clang-tidy -p $(BUILD) --quiet 2>&1 | grep -v 'warnings generated' ; \
	  status=$${PIPESTATUS[1]}; [ "$$status" -eq 0 ] || { echo "lint: clang-tidy found problems"; exit 1; }
	@echo "cppcheck: src/, tests/, bench/ and tools/ ..."
	@cppcheck --enable=warning,performance,portability,style --std=c++17 --library=googletest \
	  --inline-suppr --error-exitcode=1 --quiet -I src -I tests \
	  --suppress=missingIncludeSystem --suppress=constParameterCallback --suppress=useStlAlgorithm \
	  $(addprefix -i ,$(WINDOWS_SOURCES) $(WEB_SOURCES)) src tests bench tools || { echo "lint: cppcheck found problems"; exit 1; }
	@echo "lint: clean (clang-tidy and cppcheck found nothing)"

# The same on the page's own files, compiled as emscripten compiles them
# (its target and C library); the headers they share are checked by make lint.
EMSCRIPTEN_SYSROOT := /usr/share/emscripten/cache/sysroot
lint-web: web
	@scripts/install-deps check
	@for f in $(WEB_SOURCES); do \
	  clang-tidy -p build-web/program --quiet --header-filter='src/web_' \
	    --extra-arg=--target=wasm32-unknown-emscripten --extra-arg=--sysroot=$(EMSCRIPTEN_SYSROOT) \
	    --extra-arg=-D__EMSCRIPTEN__ --extra-arg=-isystem$(EMSCRIPTEN_SYSROOT)/include/compat $$f 2>&1 | \
	    grep -v 'warnings generated'; [ "$${PIPESTATUS[0]}" -eq 0 ] || { echo "lint-web: clang-tidy found problems"; exit 1; }; \
	done
	@cppcheck --enable=warning,performance,portability,style --std=c++17 --inline-suppr --error-exitcode=1 --quiet \
	  -I src --suppress=missingIncludeSystem --suppress=constParameterCallback --suppress=useStlAlgorithm \
	  $(WEB_SOURCES) || { echo "lint-web: cppcheck found problems"; exit 1; }
	@echo "lint-web: clean (clang-tidy and cppcheck found nothing)"

# Figures, not pass or fail: the parts of a frame on memory bitmaps, then the
# frame rates of the two floors and the demo under Xvfb, and the paced CPU use.
bench: build
	./$(BUILD)/bench_frame --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	./$(BUILD)/bench_framerate

# The demo built here against another build of it, LANDED=/path/to/glowflock,
# side by side under Xvfb at 1920x1080 and 3840x2160: the CPU of the demo and
# of the X server, paced in the window and in full screen, and the frame rate
# with Tab held. ROUNDS and MEASURE_SECONDS change how many runs and how long each
# figure is measured (at least 3 rounds for a range worth reading).
ROUNDS := 3
MEASURE_SECONDS := 5
bench-compare: build
	@[ -n "$(LANDED)" ] || { echo "usage: make bench-compare LANDED=/path/to/landed/glowflock" >&2; exit 2; }
	./$(BUILD)/compare_demos --rounds $(ROUNDS) --seconds $(MEASURE_SECONDS) $(LANDED) ./$(BUILD)/glowflock

# The Debian package, written into build/: the demo alone, configured in a
# folder of its own with the tests off, so it needs the build and package sets
# only and runs as a normal user (installing the package is what needs root).
package:
	@scripts/install-deps build package
	@cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(PACKAGE_BUILD) -j$(JOBS) -- --no-print-directory | { grep -v '^\[.*\] Built target' || true; }
	@cd $(PACKAGE_BUILD) && cpack -G DEB -B $(abspath $(BUILD)) 2>&1 >/dev/null | { grep -v 'Generating dependency list' || true; }
	@ls $(BUILD)/glowflock_*.deb

# The package checked by the real tools, and its unpacked binary run under Xvfb
# by the window tests of build/.
check-package: package build
	@scripts/install-deps package-check
	@scripts/check-package $(BUILD)

# The build as a distribution runs it, in $(DISTRO_BUILD)/: Debian's hardened
# flags from dpkg-buildflags, checked by blhc on the verbose build log, and
# what it installs against what build/ installs.
check-distro-build: build
	@scripts/install-deps build distro
	@scripts/check-distro-build $(BUILD) $(DISTRO_BUILD)

# Installs into $(PREFIX) (DESTDIR is honoured); /usr/local needs root. Under
# sudo the demo is built as the user who called it (where the checkout and
# any build folder are that user's), so that only the copying runs as root
# and the checkout gets no files of root's. Uninstall removes what install
# wrote and the folders it created, also after `make clean`.
install:
	@scripts/install-deps build
	@if [ "$$(id -u)" -eq 0 ] && [ -n "$${SUDO_USER:-}" ] && [ "$$SUDO_USER" != root ] && \
	    [ "$$(stat -c %U .)" = "$$SUDO_USER" ] && \
	    { [ ! -e $(BUILD) ] || [ "$$(stat -c %U $(BUILD))" = "$$SUDO_USER" ]; }; then \
	  runuser -u "$$SUDO_USER" -- $(MAKE) --no-print-directory install-build; \
	else \
	  $(MAKE) --no-print-directory install-build; \
	fi
	@scripts/install $(BUILD) $(PREFIX)

# What install copies: the demo and its compressed manual page and changelog.
install-build: build-demo
	@cmake --build $(BUILD) --target compressed_docs -- --no-print-directory

uninstall:
	@scripts/install --uninstall

# docs/glowflock.png from the real window under Xvfb.
picture: build
	@scripts/install-deps images
	@scripts/make-picture

# The icons, the window's icon, docs/glowflock.gif and the pictures of
# docs/how-it-works.md (docs/steps/), from the demo's own code.
images:
	@scripts/install-deps build images
	@scripts/make-images

# The committed pictures equal what `make images` makes from today's code.
check-images:
	@scripts/install-deps build images
	@scripts/check-images

# Configures once with the tests off if nothing is configured yet, so the demo
# needs Allegro and X11 alone; builds the demo only.
build-demo:
	@scripts/install-deps build
	@[ -f $(BUILD)/CMakeCache.txt ] || \
	  cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(BUILD) --target glowflock -- --no-print-directory | { grep -v '^\[.*\] Built target' || true; }

# Everything, tests and benchmarks included.
build:
	@scripts/install-deps build test
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
	@$(CMAKE_BUILD) | { grep -v '^\[.*\] Built target' || true; }

# The Windows release, cross-compiled into build-windows/: glowflock.exe, the
# portable zip and the MSI installer (the library is built from source once).
windows:
	@scripts/install-deps windows
	@windows/build

# The Windows release under Wine in Xvfb: the exe's imports, its pictures and
# keys, and the installer's install, run and uninstall.
check-windows: windows build
	@scripts/install-deps wine
	@cd $(BUILD) && ctest --output-on-failure -L windows

# The web page, build-web/glowflock.html: one file that runs from disk or
# from any static host, and build-web/glowflock_node.js, the composition
# under node (the library is built for WebAssembly once).
web:
	@scripts/install-deps web
	@web/build

# The Debian packages for 64-bit and 32-bit ARM, cross-built into build-arm64/
# and build-armhf/ against Debian's libraries of that architecture (fetched
# once through apt), with their unit tests.
package-arm64 package-armhf: package-%:
	@scripts/install-deps arm
	@arm/build $*

# Both ARM packages checked: lintian, their unit tests, their Depends as the
# docs list them, and their programs under qemu-user in Xvfb (pictures, Tab,
# Esc, a quit signal, no display).
check-arm: package-arm64 package-armhf build
	@scripts/install-deps package-check
	@for arch in arm64 armhf; do \
	  scripts/lintian-deb build-$$arch/glowflock_*_$$arch.deb || exit 1; \
	  echo "unit tests for $$arch under qemu-user:"; \
	  (cd build-$$arch/program && ctest --output-on-failure) || exit 1; \
	done
	@scripts/check-package-docs build-arm64/glowflock_*_arm64.deb build-armhf/glowflock_*_armhf.deb
	@cd $(BUILD) && ctest --output-on-failure -L arm

# Resolves the ARM packages again from today's Debian archive and rewrites
# arm/packages-arm64.lock and arm/packages-armhf.lock, the exact versions and
# SHA-256 the sysroots are made from; check with make check-arm, then commit.
update-arm-lock:
	@arm/sysroot --update arm64
	@arm/sysroot --update armhf

# The page (make web) in real browsers, Debian's chromium and firefox-esr
# driven by puppeteer-core (web/tests, node's own test runner): its live
# frames read from screenshots at several pixel ratios and matched against
# the demo's own frames (build/match_frames), its keys, full screen, pacing,
# console and requests, and its WebAssembly's frames against the native ones.
WEB_TESTS := web/tests
check-web: web build web-test-driver
	@cd $(BUILD) && ctest --output-on-failure -L web
	@cd $(WEB_TESTS) && node --test --test-concurrency=1

# Figures, not pass or fail: the page's composition, size, start-up and
# paced main-thread time beside the native build's, in one run.
bench-web: web build web-test-driver
	@web/bench $(BUILD)/compose_frames build-web/glowflock_node.js
	@cd $(WEB_TESTS) && node bench-web.mjs

# The browsers, node and the driver's packages (exactly as locked).
# Debian's npm comes apart from its nodejs; another nodejs may bring its own.
web-test-driver:
	@scripts/install-deps web-check
	@command -v npm >/dev/null || scripts/install-deps npm
	@cd $(WEB_TESTS) && npm ci --no-audit --no-fund --loglevel=error >/dev/null

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(DISTRO_BUILD) build-windows build-web build-arm64 build-armhf
