# Front door of the toolkit. Every target installs what it is missing first, and only
# what it needs (scripts/deps.sh TARGET).
#
# The programs users run are built once, in $(BUILD), optimised (-O3) with debug
# information; the tests and the demo use those same binaries, and the tests are switched
# on in $(BUILD) by the targets that need them, which leaves the programs as they were.
# The benchmarks have a folder of their own, $(BENCH_BUILD), built with the same flags, so
# that going from tests to benchmarks and back never rebuilds anything.
BUILD       := build
ASAN_BUILD  := build-asan
BENCH_BUILD := build-bench
FUZZ_BUILD  := build-fuzz
JOBS        ?= $(shell nproc 2>/dev/null || echo 2)
PROGRAMS    := lumistrip lumisim orbiscope lumicalib lumicapture
# Ninja: a change rebuilds only what it touches, and a build with nothing to do is instant.
GENERATOR   := -G Ninja
CONFIGURE   := cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
CTEST       := ctest --output-on-failure -j$(JOBS)

.PHONY: all build build-tests build-asan test test-plain test-asan test-unit demo bench fuzz clean

all: build

# A folder configured by another generator (an older checkout's Makefiles) is made anew.
fresh = @grep -qs 'CMAKE_GENERATOR:INTERNAL=Ninja' $(1)/CMakeCache.txt || rm -rf $(1)

# The programs alone.
build:
	@bash scripts/deps.sh demo
	$(call fresh,$(BUILD))
	@$(CONFIGURE) -DLS_BUILD_TESTS=OFF -DLS_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(BUILD) -j$(JOBS) --target $(PROGRAMS)

# The programs and every test.
build-tests:
	@bash scripts/deps.sh test
	$(call fresh,$(BUILD))
	@$(CONFIGURE) -DLS_BUILD_TESTS=ON -DLS_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

build-asan:
	@bash scripts/deps.sh test
	$(call fresh,$(ASAN_BUILD))
	@cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DLS_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j$(JOBS)

# Tests run in parallel, the longest first. The sanitizer build runs every unit test, the
# fuzzers' seeds and the main road of each program; the long whole-road tests run in the
# plain build only.
test-plain: build-tests
	$(CTEST) --test-dir $(BUILD)

test-asan: build-asan
	$(CTEST) --test-dir $(ASAN_BUILD)

# Both runs, plain first; stops at the first failing run.
test: test-plain test-asan

# The unit tests of the plain build: a quick check while working.
test-unit: build-tests
	$(CTEST) --test-dir $(BUILD) -L unit

demo: build
	@bash scripts/demo.sh $(BUILD)

# Times the programs as users build them (the same flags as $(BUILD)), in their own folder,
# and writes the figures into docs/performance.md.
bench:
	@bash scripts/deps.sh bench
	$(call fresh,$(BENCH_BUILD))
	@cmake -S . -B $(BENCH_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLS_BUILD_TESTS=OFF \
	  -DLS_BUILD_BENCH=ON >/dev/null
	@cmake --build $(BENCH_BUILD) -j$(JOBS)
	@bash bench/run.sh $(BENCH_BUILD)

fuzz:
	@bash scripts/deps.sh fuzz
	@bash scripts/fuzz.sh $(FUZZ_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
