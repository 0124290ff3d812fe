# Two commands do everything on a fresh Debian 12 machine:
#   make run    install what is missing, build, start pelk (with pelk-sim beside it)
#   make test   install what is missing, build, run every test
# EDITION=basic starts the basic edition instead of the full one.

PRESET  ?= default
EDITION ?= full
JOBS    ?= $(shell nproc)

.PHONY: all setup build run test bench clean

all: build

setup:
	@scripts/setup.sh

build: setup
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	@ctest --preset $(PRESET) -j $(JOBS)

run: build
	@scripts/run.sh $(EDITION) build/$(PRESET)

bench: build
	@QT_QPA_PLATFORM=offscreen build/$(PRESET)/bench/pelk-bench build/$(PRESET)/tools/pelk-sim

clean:
	rm -rf build
