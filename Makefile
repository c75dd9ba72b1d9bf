# Front door of the toolkit. Every target installs what is missing first.
BUILD      := build
ASAN_BUILD := build-asan
BENCH_BUILD:= build-bench
FUZZ_BUILD := build-fuzz
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build build-asan test test-plain test-asan demo bench fuzz clean

all: build

deps:
	@bash scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j$(JOBS) -- --no-print-directory

build-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DLS_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j$(JOBS) -- --no-print-directory

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure

test-asan: build-asan
	ctest --test-dir $(ASAN_BUILD) --output-on-failure

# Both runs, plain first; stops at the first failing run.
test: test-plain test-asan

demo: build
	@bash scripts/demo.sh $(BUILD)

bench: deps
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DLS_BUILD_BENCH=ON >/dev/null
	@cmake --build $(BENCH_BUILD) -j$(JOBS) -- --no-print-directory
	@bash bench/run.sh $(BENCH_BUILD)

fuzz: deps
	@bash scripts/fuzz.sh $(FUZZ_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
