# The project's commands. `make run` and `make test` install what is missing first.
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja

PREFIX ?= /opt/morvane
WORLD ?=

.PHONY: deps run build install test test-plain test-locks test-asan test-tsan test-fuzz fuzz-build bench fuzz clean

deps:
	@scripts/install-deps

build/release/build.ninja:
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release

build: deps build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target morvane morvane-check

# Runs the server in the foreground from the repository root: it finds data/config.mrj
# and serves the bundled world on 127.0.0.1: telnet on 4001, TLS on 4443 and the browser
# client on http://127.0.0.1:4080/. The TLS certificate is a self-signed one made in
# data/tls/ the first time. Ctrl-C (or SIGTERM) ends it cleanly.
run: build
	@scripts/make-certificate data/tls
	@echo "Morvane: telnet 127.0.0.1 4001, TLS 127.0.0.1:4443, browser http://127.0.0.1:4080/ (docs/playing.md has more); Ctrl-C stops the server."
	./build/release/morvane

# Installs the programs, the browser client's page, the guides, the systemd unit and the
# bundled world (without accounts or TLS keys) under PREFIX; with WORLD, also the world
# there unless one is there already. docs/operations.md, "Build and start".
install: build
	scripts/install build/release $(PREFIX) $(WORLD)

# The whole test command: scripts/test-all builds the three trees below one after another
# and runs each tree's suites while the next one compiles.
test: deps
	@JOBS=$(JOBS) scripts/test-all

# The trees. The plain suites build in the release tree that `make run` uses, so a green
# `make test` means `make run` builds. The clang tree compiles every source of src/ with
# AddressSanitizer and UndefinedBehaviorSanitizer, libFuzzer's coverage and the lock
# check: its test suites are the sanitizer suites and its fuzz targets the fuzzers. The
# sanitizer trees are built without NDEBUG, so `assert` runs and every `sync::Mutex`
# records its holder; they keep line tables only (-g1), enough for their reports.
build/fuzz/build.ninja:
	cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_CXX_COMPILER=clang++ -DMORVANE_FUZZ=ON \
	  -DMORVANE_THREAD_SAFETY=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
	  -DCMAKE_CXX_FLAGS=-O1

build/tsan/build.ninja:
	cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
	  -DMORVANE_SANITIZE=thread -DCMAKE_CXX_FLAGS=-O1

.PHONY: compile-release compile-clang compile-tsan lock-grep run-fuzz
compile-release: build/release/build.ninja
	cmake --build build/release -j $(JOBS)
compile-clang: build/fuzz/build.ninja
	cmake --build build/fuzz -j $(JOBS)
compile-tsan: build/tsan/build.ninja
	cmake --build build/tsan -j $(JOBS)

# Each tree on its own, for a developer's loop.
test-plain: compile-release
	cd build/release && ctest --output-on-failure -j $(JOBS)

# The lock annotations of src/ (utils/sync/thread_annotations.h) checked by clang's
# -Wthread-safety, warnings as errors: the clang tree compiles every source of src/ with
# the check on, so the check costs no build of its own. A bare standard mutex in src/
# would escape the check, so it fails the target too.
test-locks: fuzz-build lock-grep
lock-grep:
	@if grep -rnE 'std::(mutex|lock_guard|unique_lock|scoped_lock|condition_variable)\b' src \
	    | grep -v '^src/utils/sync/'; then \
	  echo "src/ takes its locks through utils/sync/mutex.h, so that this check sees them"; \
	  exit 1; fi

test-asan: compile-clang
	cd build/fuzz && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

test-tsan: compile-tsan
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) --no-tests=ignore

# Fuzzing (clang, libFuzzer with ASan+UBSan): `make fuzz` runs every target for
# FUZZ_SECONDS (600) on a working corpus under build/fuzz/; `make test-fuzz` runs each for
# about 20 s on a scratch copy of its seeds and fails on any crash, leak or sanitizer
# report. FUZZ_PARALLEL targets run at once (2).
FUZZ_TARGETS := $(basename $(notdir $(wildcard fuzz/*_fuzz.cpp)))
FUZZ_SECONDS ?= 600
export FUZZ_PARALLEL ?= 2

fuzz-build: deps build/fuzz/build.ninja
	cmake --build build/fuzz -j $(JOBS) --target morvane $(FUZZ_TARGETS)

fuzz: fuzz-build
	fuzz/run.sh long build/fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

test-fuzz: fuzz-build run-fuzz
run-fuzz:
	fuzz/run.sh test build/fuzz 20 $(FUZZ_TARGETS)

# The standard benchmark matrix (bench/matrix.sh): a release build of the server, the
# bench tools and the micro-benchmarks, then Morvane against the echo limit under the
# load generator. BENCH_BIG=1 adds 10,000 idle players and the 1,000,000-location world.
# gcc 12 at -O3 warns falsely about overlapping copies inside std::string (-Wrestrict).
BENCH_TARGETS := morvane loadgen echo_limit echo_threads worldgen $(basename $(notdir $(wildcard bench/*_bench.cpp)))
bench: deps
	cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-Wno-restrict
	cmake --build build/bench -j $(JOBS) --target $(BENCH_TARGETS)
	bench/matrix.sh build/bench
	bench/output.sh build/bench
	bench/crowds.sh build/bench
	bench/transports.sh build/bench

clean:
	rm -rf build
