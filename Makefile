# The two everyday commands; each installs what is missing, configures CMake
# into build/ and builds first.
BUILD := build

.PHONY: run test deps build clean

run: build
	./$(BUILD)/glowflock

test: build
	cd $(BUILD) && ctest --output-on-failure

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j$$(nproc)

clean:
	rm -rf $(BUILD)
