# The README's commands. Each one installs what it needs first.
MAKEFLAGS += --no-print-directory
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
PREFIX ?= /usr/local

.PHONY: all bootstrap build test install package demo bench fuzz soak clean

all: build

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Library, headers, pkg-config and CMake files, Python package, tovel and vexa-demo under PREFIX.
install: build
	@cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	cmake --install $(BUILD)

# The Debian package, checked by lintian.
package: build
	@cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && cpack -G DEB
	lintian --fail-on error $(BUILD)/vexa_*.deb

clean:
	rm -rf $(BUILD) build-sanitize

# The demo player on its built-in scene; outputs land in demo-out/.
demo: build
	$(BUILD)/tools/vexa-demo --out demo-out

# Frame benchmark (never part of the tests).
bench: build
	@scripts/bench

# libFuzzer targets, FUZZ_SECONDS each (default 60).
fuzz: bootstrap
	@scripts/fuzz

# 100,000 frames of the player loop under a memory watch (SOAK_FRAMES to change).
soak: build
	$(BUILD)/tests/soak/vexa_soak $(SOAK_FRAMES)
