# SPDX-License-Identifier: GPL-3.0-or-later
# Two commands do everything on a fresh Debian 12 machine:
#   make run    install what is missing, build, start pelk (with pelk-sim beside it)
#   make test   install what is missing, build, run every test
# EDITION=basic starts the basic edition instead of the full one.

MAKEFLAGS += --no-print-directory

PRESET  ?= default
EDITION ?= full
JOBS    ?= $(shell nproc)

.PHONY: all setup build layers run test bench fuzz package-build install deb clean
PREFIX  ?= /usr/local
FUZZ_SECONDS ?= 600

all: build

# Configures a preset. A build folder that an earlier version configured
# with another generator is made again from scratch (CMake would refuse it).
define configure
	@if [ -f build/$(1)/CMakeCache.txt ] && \
	    ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' build/$(1)/CMakeCache.txt; then \
	  rm -rf build/$(1); \
	fi
	@cmake --preset $(1) >/dev/null
endef

setup:
	@scripts/setup.sh

build: setup
	$(call configure,$(PRESET))
	@cmake --build --preset $(PRESET) -j $(JOBS)

# The includes against the layer table of docs/architecture.md (the
# script's own test first): nothing to build, done in a second.
layers: setup
	@scripts/check-layers.py --self-test
	@scripts/check-layers.py

# The layers before anything builds, then every test in a normal build,
# again under ASan and UBSan, then a short run of each fuzz target.
test: layers
	@$(MAKE) build
	@ctest --preset $(PRESET) -j $(JOBS)
	$(call configure,asan)
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS)
	$(call configure,fuzz)
	@cmake --build --preset fuzz -j $(JOBS)
	@ctest --preset fuzz -j $(JOBS)

fuzz: setup
	$(call configure,fuzz)
	@cmake --preset fuzz -DPELK_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@ctest --preset fuzz -j $(JOBS) -V | grep -E 'stat::number_of_executed_units|Test #|Passed|Failed|ERROR'
	@cmake --preset fuzz -DPELK_FUZZ_SECONDS=10 >/dev/null

# What is installed and packaged is built by GCC (the package preset):
# with this glibc, clang's _FORTIFY_SOURCE checks hardly any libc call,
# GCC's every one it can. The package's own build passes the tests before
# it is packed.
package-build: setup
	$(call configure,package)
	@cmake --build --preset package -j $(JOBS)

install: package-build
	@cmake --install build/package --prefix $(PREFIX)

# The package is checked with lintian when it is installed, pedantic tags
# and all: any tag it reports fails.
deb: package-build
	@ctest --preset package -j $(JOBS)
	@cd build/package && cpack -G DEB
	@if command -v lintian >/dev/null; then \
	  lintian -I --pedantic --fail-on error,warning,info,pedantic \
	    "$$(ls -t build/package/pelk_*.deb | head -n 1)"; \
	fi

# Builds only what it starts: pelk-sim, and beside it the chosen edition when
# there is a display, or pelk-cli when there is none (scripts/run.sh then
# shows pelk-cli against pelk-sim instead of a window).
ifneq ($(DISPLAY)$(WAYLAND_DISPLAY),)
RUN_TARGETS = pelk-sim $(if $(filter basic,$(EDITION)),pelk-basic,pelk)
else
RUN_TARGETS = pelk-sim pelk-cli
endif

run: setup
	$(call configure,$(PRESET))
	@cmake --build --preset $(PRESET) -j $(JOBS) --target $(RUN_TARGETS)
	@scripts/run.sh $(EDITION) build/$(PRESET)

bench: build
	@QT_QPA_PLATFORM=offscreen build/$(PRESET)/bench/pelk-bench build/$(PRESET)/tools/pelk-sim build/$(PRESET)/tools/pelk-cli

clean:
	rm -rf build
