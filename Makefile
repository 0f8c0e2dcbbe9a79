# The README's commands. Each one installs what it needs first.
MAKEFLAGS += --no-print-directory
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
PREFIX ?= /usr/local

.PHONY: all bootstrap build test install package demo bench fuzz soak sanitize format format-check clean apidoc \
	windows-deps windows windows-test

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

# The Debian packages (libvexa1, libvexa-dev, vexa-tools, python3-vexa) built from debian/ with
# dpkg-buildpackage into $(BUILD)/packages/, then checked by lintian.
package: bootstrap
	@packaging/build-debs $(BUILD)/packages $(JOBS)
	lintian --fail-on error,warning $(BUILD)/packages/*.deb

# The API reference from vexa.h and the manual's pages: build/docs/apidoc/html/index.html.
apidoc: build
	@cmake --build $(BUILD) --target apidoc
	@echo "apidoc: $(BUILD)/docs/apidoc/html/index.html"

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz $(WINDOWS_BUILD) $(WINDOWS32_BUILD)

# The demo player on its built-in scene; outputs land in demo-out/.
demo: build
	$(BUILD)/tools/vexa-demo --out demo-out

# Frame benchmark (never part of the tests).
bench: build
	@scripts/bench

# The library and its tests under AddressSanitizer and UndefinedBehaviorSanitizer, in build-sanitize/.
sanitize: bootstrap
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

# The sources rewritten in the style of .clang-format; format-check only lists what would change.
format: bootstrap
	@scripts/format

format-check: bootstrap
	@scripts/format --check

# libFuzzer targets, FUZZ_SECONDS each (default 60).
fuzz: bootstrap
	@scripts/fuzz

# 100,000 frames of the player loop under a memory watch (SOAK_FRAMES to change), then
# vexa-player for 30 minutes of game time (PLAYER_SOAK_FRAMES, default 45,000 frames of 40 ms).
soak: build
	$(BUILD)/tests/soak/vexa_soak $(SOAK_FRAMES)
	@if [ -x $(BUILD)/tests/soak/vexa_player_soak ]; then $(BUILD)/tests/soak/vexa_player_soak $(PLAYER_SOAK_FRAMES); fi

# Windows: vexa.dll for 64-bit and 32-bit Windows, tovel.exe, vexa-demo.exe, vexa-player.exe and
# vexa-windows.zip, cross-built with mingw-w64 into build-windows/ (64-bit) and build-windows-i686/
# (the 32-bit library, its tests and a 32-bit C player); the libraries they need come from
# scripts/windows-deps (built once into VEXA_WINDOWS_CACHE, default /var/cache/vexa-windows).
WINDOWS_BUILD ?= build-windows
WINDOWS32_BUILD ?= build-windows-i686
WINDOWS_DEPS_JOBS ?= $(JOBS)

windows-deps:
	@JOBS=$(WINDOWS_DEPS_JOBS) VEXA_WINDOWS_ARCH=i686 scripts/windows-deps >/dev/null
	@JOBS=$(WINDOWS_DEPS_JOBS) VEXA_WINDOWS_ARCH=x86_64 scripts/windows-deps >/dev/null

windows:
	@prefix=$$(JOBS=$(WINDOWS_DEPS_JOBS) VEXA_WINDOWS_ARCH=i686 scripts/windows-deps) && \
	cmake -S . -B $(WINDOWS32_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
	    -DVEXA_WINDOWS_PREFIX="$$prefix" -DCMAKE_BUILD_TYPE=Release -DVEXA_BUILD_WIZARD=OFF \
	    -DVEXA_BUILD_TOOLS=OFF -DVEXA_BUILD_BENCH=OFF >/dev/null && \
	cmake --build $(WINDOWS32_BUILD) -j $(JOBS)
	@prefix=$$(JOBS=$(WINDOWS_DEPS_JOBS) VEXA_WINDOWS_ARCH=x86_64 scripts/windows-deps) && \
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	    -DVEXA_WINDOWS_PREFIX="$$prefix" -DCMAKE_BUILD_TYPE=Release -DVEXA_BUILD_BENCH=OFF \
	    -DVEXA_WINDOWS_I686_BUILD=$(CURDIR)/$(WINDOWS32_BUILD) >/dev/null && \
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	@echo "windows: $(WINDOWS_BUILD)/vexa-windows.zip"

# The Windows tests under Wine (in Wine prefixes of the build folders; the GUI ones on Xvfb). Where
# this machine runs no 32-bit programs, the 32-bit build runs only its checks without Wine.
windows-test: windows
	@VEXA_WINEPREFIX=$(CURDIR)/$(WINDOWS_BUILD)/wine cmake/wine-run cmd /c exit
	cd $(WINDOWS_BUILD) && ctest --output-on-failure -j $(JOBS)
	@if cmake/host-runs-i386 && [ -x /usr/lib/wine/wine ]; then \
	    cd $(WINDOWS32_BUILD) && ctest --output-on-failure -j $(JOBS); \
	else \
	    echo "windows-test: this machine runs no 32-bit programs: the 32-bit build's checks without Wine only"; \
	    cd $(WINDOWS32_BUILD) && ctest --output-on-failure -L static; \
	fi
