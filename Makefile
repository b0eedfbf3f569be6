# Front door. Every target first makes sure the Debian packages it needs are there.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS  ?= $(shell nproc)
IMAGE := $(BUILD)/firmware/demo.elf
VBOARD := $(BUILD)/bin/vboard

.PHONY: all build firmware run test test-sanitize bench energy clean deps deps-firmware deps-sanitize

all: build

deps:
	@tools/deps.sh host

deps-firmware:
	@tools/deps.sh firmware

deps-sanitize:
	@tools/deps.sh sanitize

$(BUILD)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD) -G Ninja

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

firmware: deps-firmware
	cmake -S firmware -B $(BUILD)/firmware -G Ninja \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm-none-eabi.cmake -DCMAKE_BUILD_TYPE=MinSizeRel
	cmake --build $(BUILD)/firmware

run: build
	$(VBOARD) $(IMAGE) --flash $(BUILD)/flash/pictures.img $(RUN_ARGS)

# The suite twice: with the polling loops skipped (the default) and with every
# instruction executed, which must pass the same.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(BUILD) && VBOARD_NO_FAST_FORWARD=1 ctest --output-on-failure -j $(JOBS)

# The host side built with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# in a folder of its own, the whole suite run there, and the fuzz targets driven by
# libFuzzer for a fixed number of inputs. Any sanitizer report fails its test.
test-sanitize: deps-sanitize
	CC=clang CXX=clang++ cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVBOARD_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bin/*_bench; do echo "== $$b"; $$b; done

# The current of each demonstration and the tour's plot, into docs/.
energy: build
	$(BUILD)/bin/energy_report --table docs/energy-table.md --plot docs/energy-tour.png

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
