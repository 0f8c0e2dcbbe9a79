# The README's commands. Each one installs what it needs first.
MAKEFLAGS += --no-print-directory
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
PREFIX ?= /usr/local

.PHONY: all bootstrap build test install package demo bench fuzz soak clean apidoc windows-deps windows windows-test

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

# The API reference from vexa.h and the manual's pages: build/docs/apidoc/html/index.html.
apidoc: build
	@cmake --build $(BUILD) --target apidoc
	@echo "apidoc: $(BUILD)/docs/apidoc/html/index.html"

clean:
	rm -rf $(BUILD) build-sanitize $(WINDOWS_BUILD)

# The demo player on its built-in scene; outputs land in demo-out/.
demo: build
	$(BUILD)/tools/vexa-demo --out demo-out

# Frame benchmark (never part of the tests).
bench: build
	@scripts/bench

# libFuzzer targets, FUZZ_SECONDS each (default 60).
fuzz: bootstrap
	@scripts/fuzz

# 100,000 frames of the player loop under a memory watch (SOAK_FRAMES to change), then
# vexa-player for 30 minutes of game time (PLAYER_SOAK_FRAMES, default 45,000 frames of 40 ms).
soak: build
	$(BUILD)/tests/soak/vexa_soak $(SOAK_FRAMES)
	@if [ -x $(BUILD)/tests/soak/vexa_player_soak ]; then $(BUILD)/tests/soak/vexa_player_soak $(PLAYER_SOAK_FRAMES); fi

# Windows: vexa.dll, tovel.exe, vexa-demo.exe and vexa-windows.zip, cross-built into
# build-windows/ with mingw-w64; the libraries they need come from scripts/windows-deps
# (built once into VEXA_WINDOWS_CACHE, default /var/cache/vexa-windows).
WINDOWS_BUILD ?= build-windows
WINDOWS_DEPS_JOBS ?= $(JOBS)

windows-deps:
	@JOBS=$(WINDOWS_DEPS_JOBS) scripts/windows-deps >/dev/null

windows:
	@prefix=$$(JOBS=$(WINDOWS_DEPS_JOBS) scripts/windows-deps) && \
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	    -DVEXA_WINDOWS_PREFIX="$$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null && \
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	@echo "windows: $(WINDOWS_BUILD)/vexa-windows.zip"

# The Windows tests under Wine (in a Wine prefix of the build folder; the GUI ones on Xvfb).
windows-test: windows
	@VEXA_WINEPREFIX=$(CURDIR)/$(WINDOWS_BUILD)/wine cmake/wine-run cmd /c exit
	cd $(WINDOWS_BUILD) && ctest --output-on-failure -j $(JOBS)
