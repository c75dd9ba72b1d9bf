# Front door of the toolkit. Every target installs what it is missing first, and only
# what it needs (scripts/deps.sh TARGET).
#
# The programs users run are built once, in $(BUILD), optimised (-O3) with debug
# information; the tests, the benchmarks and the demo all use those same binaries. The
# tests and the benchmarks are switched on in $(BUILD) by the targets that need them,
# which leaves the programs as they were.
BUILD      := build
ASAN_BUILD := build-asan
FUZZ_BUILD := build-fuzz
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PROGRAMS   := lumistrip lumisim orbiscope lumicalib
CONFIGURE  := cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all build build-tests build-asan test test-plain test-asan test-unit demo bench fuzz clean

all: build

# The programs alone.
build:
	@bash scripts/deps.sh demo
	@$(CONFIGURE) -DLS_BUILD_TESTS=OFF -DLS_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(BUILD) -j$(JOBS) --target $(PROGRAMS) -- --no-print-directory

# The programs and every test.
build-tests:
	@bash scripts/deps.sh test
	@$(CONFIGURE) -DLS_BUILD_TESTS=ON -DLS_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(BUILD) -j$(JOBS) -- --no-print-directory

build-asan:
	@bash scripts/deps.sh test
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DLS_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j$(JOBS) -- --no-print-directory

test-plain: build-tests
	ctest --test-dir $(BUILD) --output-on-failure

test-asan: build-asan
	ctest --test-dir $(ASAN_BUILD) --output-on-failure

# Both runs, plain first; stops at the first failing run.
test: test-plain test-asan

# The unit tests of the plain build: a quick check while working.
test-unit: build-tests
	ctest --test-dir $(BUILD) -L unit --output-on-failure -j$(JOBS)

demo: build
	@bash scripts/demo.sh $(BUILD)

# Times the programs of $(BUILD), the ones users run.
bench:
	@bash scripts/deps.sh bench
	@$(CONFIGURE) -DLS_BUILD_TESTS=OFF -DLS_BUILD_BENCH=ON >/dev/null
	@cmake --build $(BUILD) -j$(JOBS) -- --no-print-directory
	@bash bench/run.sh $(BUILD)

fuzz:
	@bash scripts/deps.sh fuzz
	@bash scripts/fuzz.sh $(FUZZ_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) build-bench
