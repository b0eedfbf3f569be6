# Front door. Every target first makes sure the Debian packages it needs are there.
BUILD ?= build
JOBS  ?= $(shell nproc)
IMAGE := $(BUILD)/firmware/demo.elf
VBOARD := $(BUILD)/bin/vboard

.PHONY: all build firmware run test bench energy clean deps deps-firmware

all: build

deps:
	@tools/deps.sh host

deps-firmware:
	@tools/deps.sh firmware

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

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bin/*_bench; do echo "== $$b"; $$b; done

# The current of each demonstration and the tour's plot, into docs/.
energy: build
	$(BUILD)/bin/energy_report --table docs/energy-table.md --plot docs/energy-tour.png

clean:
	rm -rf $(BUILD)
