# The commands of the README: `make run`, `make test` and `make demo`;
# `make install` (PREFIX, DESTDIR) and `make deb`; `make fuzz` runs every
# fuzz target for FUZZ_TIME seconds each.
BUILD_DIR ?= build
FUZZ_BUILD_DIR ?= build-fuzz
TSAN_BUILD_DIR ?= build-tsan
FUZZ_TIME ?= 60
JOBS ?= $(shell nproc)
# The AddressSanitizer build of the core compiles it a second time: only the
# tests ask for it.
ASAN_TESTS ?= OFF
test: ASAN_TESTS = ON
# Warnings fail the build in CI (CI=true), so none can land.
WERROR ?= $(if $(filter true,$(CI)),ON,OFF)
PREFIX ?= /usr/local
# `make run` configures the viewer alone, without tests; every other target
# configures the whole tree.
PARTS ?= all
TESTS ?= ON
run: PARTS = viewer/web;viewer
run: TESTS = OFF

.PHONY: deps deps-viewer configure build run demo test install deb tsan fuzz bench clean

deps:
	bash scripts/install-deps.sh

deps-viewer:
	bash scripts/install-deps.sh viewer

CONFIGURE = cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DTAV_PARTS="$(PARTS)" -DTAV_TESTS=$(TESTS) \
	  -DTAV_CORE_ASAN_TESTS=$(ASAN_TESTS) -DTAV_WERROR=$(WERROR)

configure: deps
	$(CONFIGURE)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Only what the viewer needs: its packages, its bundle and its program;
# VIEWER_ARGS are handed to it (`make run VIEWER_ARGS="-p 3001"`).
run: deps-viewer
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) --target tav-dots-viewer -j $(JOBS)
	./$(BUILD_DIR)/viewer/tav-dots-viewer $(VIEWER_ARGS)

# Into $(DESTDIR)$(PREFIX); the installed tree finds its libraries, plug-ins
# and scenarios relative to itself.
install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# The Debian packages (libraries, development files, assay tools, viewer)
# into $(BUILD_DIR)/packages.
deb: build
	cmake --build $(BUILD_DIR) --target deb

# The viewer on a free port with its own folder, filled by real pipelines.
demo: build
	BUILD_DIR=$(BUILD_DIR) bash scripts/demo.sh

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --timeout 900 -j $(JOBS)

# The core's and the assay library's suites on a ThreadSanitizer build of
# their own; a report makes the test's exit status 66, so it fails. The
# producer test talks to the viewer of the normal build when there is one.
# GLib, gio and libsoup are not instrumented: what they hand between their
# own threads is invisible to the tool, so accesses made inside them are not
# checked (every access of our own code is), and GLib's slice allocator,
# which would reuse memory behind the tool's back, is turned off. Pipelines
# run several times slower: the assay suites give a state change 1 s
# instead of 0.3 s before they call it late.
TSAN_RUN_OPTIONS = ignore_noninstrumented_modules=1 second_deadlock_stack=1
tsan: deps
	cmake -S . -B $(TSAN_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAV_TSAN=ON -DTAV_WERROR=$(WERROR)
	cmake --build $(TSAN_BUILD_DIR) -j $(JOBS)
	TSAN_OPTIONS="$(TSAN_RUN_OPTIONS) $(TSAN_OPTIONS)" G_SLICE=always-malloc \
	  TAV_ASSAY_STATE_CHANGE_TIMEOUT=1 \
	  TAV_DOTS_VIEWER=$(if $(wildcard $(BUILD_DIR)/viewer/tav-dots-viewer),$(abspath $(BUILD_DIR)/viewer/tav-dots-viewer)) \
	  ctest --test-dir $(TSAN_BUILD_DIR) --output-on-failure --timeout 300 -j $(JOBS)

fuzz: deps
	cmake -S fuzz -B $(FUZZ_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD_DIR) --target tav-fuzzers -j $(JOBS)
	bash fuzz/run.sh $(FUZZ_BUILD_DIR) $(FUZZ_TIME) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_BUILD_DIR) $(TSAN_BUILD_DIR)
