# The two commands of the README:
#   make demo   set up, build, and run the program on examples/
#   make test   set up, build, and run the whole test suite
#   make bench  build, and run every benchmark (see the README)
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

# Every benchmark of the README, with the arguments of its figures; the
# scripts over the real collections take several minutes. BASELINE names
# the build directory of the program before the workers, for
# decode_workers.sh (without it, that comparison is left out).
bench: build
	$(BUILD)/bench/emd_bench
	$(BUILD)/bench/index_build_bench
	$(BUILD)/bench/memory_bench
	bash bench/decode_overhead.sh $(BUILD) 21
	bash bench/decode_paths.sh $(BUILD) 3
	bash bench/real_collections.sh $(BUILD) 36
	bash bench/decode_workers.sh $(BUILD) "$(BASELINE)" 15
	bash bench/contact_sheet.sh $(BUILD) 5
	bash bench/palette_round_trip.sh $(BUILD)
	$(BUILD)/bench/store_bench warm 100000 7
	bash bench/store_overhead.sh $(BUILD) 9
	bash bench/rank_store.sh $(BUILD) 7
	$(BUILD)/bench/rank_bench 100000 5 all
	$(BUILD)/bench/rank_bench 100000 5 photos

# hueloom and hueloom-rank into PREFIX/bin, their man pages into
# PREFIX/share/man/man1 (DESTDIR is honoured too).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)
