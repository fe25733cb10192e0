# The two commands of the README:
#   make demo   set up, build the programs, and run hueloom-rank on examples/
#   make test   set up, build, and run the whole test suite
# and the others (CONTRIBUTING.md): build, install, deb, demo-hueloom,
# test-fast, format-check, format, sanitize, bench, figures.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local

.PHONY: all setup setup-build configure programs build demo demo-hueloom \
        test test-fast format format-check sanitize bench install deb figures

all: build

# Every dependency (run time, build, tests); setup-build: what the programs
# and their package need, nothing of the tests.
setup:
	@scripts/setup-deps.sh all
setup-build:
	@scripts/setup-deps.sh build

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

# hueloom and hueloom-rank only: no test, no benchmark.
programs: setup-build configure
	cmake --build $(BUILD) -j $(JOBS) --target hueloom hueloom-rank

# Everything: the programs, the tests, the benchmarks.
build: setup configure
	cmake --build $(BUILD) -j $(JOBS)

demo: programs
	@scripts/demo.sh $(BUILD)

# The batch program on the same collection, its fixed output as it is.
demo-hueloom: programs
	cd examples && ../$(BUILD)/hueloom images/query.png

test: build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# The unit tier alone (ctest -L unit): every library's own tests and the
# fuzz corpora, without whole runs, browsers or the package; under a
# minute, for the loop of editing, building and testing.
test-fast: build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS) -L unit

# The layout of the C++ files, as .clang-format says it (clang-format 14,
# Debian 12's): format-check fails naming each file that differs, format
# rewrites them.
CXX_FILES = $(shell git ls-files '*.h' '*.cpp')
format-check:
	@command -v clang-format >/dev/null || scripts/setup-deps.sh test
	@clang-format --dry-run --Werror $(CXX_FILES) && \
	  echo "format-check: $(words $(CXX_FILES)) files as .clang-format lays them out"
format:
	clang-format -i $(CXX_FILES)

# The test suite again, built with AddressSanitizer and UBSan.
sanitize: setup
	cmake -S . -B $(BUILD)-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DHUELOOM_SANITIZE=ON -DHUELOOM_BENCH=OFF
	cmake --build $(BUILD)-sanitize -j $(JOBS)
	cd $(BUILD)-sanitize && ctest --output-on-failure --no-tests=error -j $(JOBS)

# Every benchmark of docs/benchmarks.md, with the arguments of its figures;
# the scripts over the real collections take several minutes. BASELINE
# names the build directory of the program before the workers, for
# decode_workers.sh (without it, that comparison is left out).
bench: build
	$(BUILD)/bench/emd_bench
	$(BUILD)/bench/index_build_bench
	$(BUILD)/bench/memory_bench
	bash bench/decode_overhead.sh $(BUILD) 21
	bash bench/decode_paths.sh $(BUILD) 3
	bash bench/seen_pixels.sh $(BUILD) 5
	bash bench/decode_formats.sh $(BUILD) 3
	$(BUILD)/bench/raw_development --repeat 5 /usr/share/doc/rawtran/IMG_5952.CR2
	bash bench/real_collections.sh $(BUILD) 36
	bash bench/decode_workers.sh $(BUILD) "$(BASELINE)" 15
	bash bench/contact_sheet.sh $(BUILD) 5
	bash bench/palette_round_trip.sh $(BUILD)
	$(BUILD)/bench/store_bench warm 100000 7
	bash bench/store_overhead.sh $(BUILD) 9
	bash bench/rank_store.sh $(BUILD) 7
	bash bench/store_batches.sh $(BUILD) 5
	bash bench/walk_collection.sh $(BUILD) 5
	$(BUILD)/bench/rank_bench 100000 5 all
	$(BUILD)/bench/rank_bench 100000 5 photos
	$(BUILD)/bench/retrieval_bench
	$(BUILD)/bench/serve_bench search 1000000 1 1000
	$(BUILD)/bench/serve_bench search 1000000 16 4000
	$(BUILD)/bench/serve_bench thumbnails 48
	bash bench/serve_start.sh $(BUILD) 1000000 3

# The figures the docs show, made again from this build so that they show
# what it does: docs/contact-sheet.png, the contact sheet of the clip-art
# (openclipart-png) photographed by headless Chromium
# (scripts/contact_sheet_example.sh), and docs/serve-page.png, the page of
# --serve over Debian's wallpapers (scripts/serve_page_example.sh).
figures: programs
	@scripts/setup-deps.sh test
	bash scripts/contact_sheet_example.sh $(BUILD) docs/contact-sheet.png
	bash scripts/serve_page_example.sh $(BUILD) docs/serve-page.png

# The programs into PREFIX/bin, their man pages into PREFIX/share/man/man1,
# their completions under PREFIX/share (DESTDIR is honoured too).
install: programs
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, $(BUILD)/hueloom_VERSION_ARCH.deb, of the programs,
# their man pages and completions (nothing else is built), checked by
# lintian, Debian's own checker, which must find no error and no warning:
#   sudo apt-get install ./build/hueloom_*.deb
deb: programs
	rm -f $(BUILD)/hueloom_*.deb
	cd $(BUILD) && cpack -G DEB
	lintian --fail-on error,warning --tag-display-limit 0 $(BUILD)/hueloom_*.deb
