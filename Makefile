# The two commands of the README: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test bench clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/viewer/tav-dots-viewer

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --timeout 900 -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR)
