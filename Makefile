# The two commands of the README:
#   make demo   set up, build, and run the program on examples/
#   make test   set up, build, and run the whole test suite
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local

.PHONY: all setup build demo test sanitize bench install

all: build

setup:
	@scripts/setup-deps.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	cd examples && ../$(BUILD)/hueloom images/query.png

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The test suite again, built with AddressSanitizer and UBSan.
sanitize: setup
	cmake -S . -B $(BUILD)-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DHUELOOM_SANITIZE=ON -DHUELOOM_BENCH=OFF
	cmake --build $(BUILD)-sanitize -j $(JOBS)
	cd $(BUILD)-sanitize && ctest --output-on-failure -j $(JOBS)

bench: build
	$(BUILD)/bench/emd_bench

# hueloom and hueloom-rank into PREFIX/bin, their man pages into
# PREFIX/share/man/man1 (DESTDIR is honoured too).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)
