# The two everyday commands; each installs what is missing, configures CMake
# into build/ and builds first.
BUILD := build

.PHONY: run test bench deps build clean

run: build
	./$(BUILD)/glowflock

test: build
	cd $(BUILD) && ctest --output-on-failure

# Figures, not pass or fail: the parts of a frame on memory bitmaps, then the
# unlocked frame rates of the floor and the full frame under Xvfb.
bench: build
	./$(BUILD)/bench_frame --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	./$(BUILD)/bench_framerate

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j$$(nproc)

clean:
	rm -rf $(BUILD)
