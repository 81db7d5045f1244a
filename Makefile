SHELL := /bin/bash
# Everyday commands. Each installs the missing Debian packages, configures
# CMake into its build folder and builds first.
BUILD := build
SANITIZE_BUILD := build-sanitize
JOBS := $(shell nproc)
SOURCES := $(wildcard src/*.cpp tests/*.cpp bench/*.cpp)

.PHONY: run test check-slow check-sanitize lint bench picture deps build clean

# The demo.
run: build
	./$(BUILD)/glowflock

# The fast suite: unit tests, the real window under Xvfb, benchmark smoke runs.
test: build
	cd $(BUILD) && ctest --output-on-failure -LE slow

# The slower checks of the real binary: memcheck and a 30 s soak.
check-slow: build
	cd $(BUILD) && ctest --output-on-failure -L slow

# The picture code and its unit tests under AddressSanitizer and UBSan.
check-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DGLOWFLOCK_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD) --target unit_tests -j$(JOBS)
	./$(SANITIZE_BUILD)/unit_tests --gtest_brief=1

# clang-tidy (checks in .clang-tidy) and cppcheck on our own sources.
lint: build
	@printf '%s\n' $(SOURCES) | xargs -P$(JOBS) -n1 clang-tidy -p $(BUILD) --quiet 2>&1 | grep -v 'warnings generated' ; \
	  status=$${PIPESTATUS[1]}; [ "$$status" -eq 0 ] || { echo "clang-tidy found problems"; exit 1; }
	@cppcheck --enable=warning,performance,portability,style --std=c++17 --library=googletest \
	  --inline-suppr --error-exitcode=1 --quiet -I src -I tests \
	  --suppress=missingIncludeSystem --suppress=constParameterCallback --suppress=useStlAlgorithm \
	  src tests bench

# Figures, not pass or fail: the parts of a frame on memory bitmaps, then the
# unlocked frame rates of the floor and of the full frame under Xvfb.
bench: build
	./$(BUILD)/bench_frame --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	./$(BUILD)/bench_framerate

# docs/glowflock.png from the real window under Xvfb.
picture: build
	scripts/make-picture

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
