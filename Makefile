# The project's commands. `make run` and `make test` install what is missing first.
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja

.PHONY: deps run build test test-plain test-locks test-asan test-tsan test-fuzz fuzz-build bench fuzz clean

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

test: deps test-plain test-locks test-asan test-tsan test-fuzz

# The plain suites build in the release tree that `make run` uses, so a green `make test`
# means `make run` builds. The sanitizer builds keep line tables only (-g1), enough for
# their reports, to keep the test command's build time down.
test-plain: build/release/build.ninja
	cmake --build build/release -j $(JOBS)
	cd build/release && ctest --output-on-failure -j $(JOBS)

# The lock annotations of src/ (utils/sync/thread_annotations.h) checked by clang's
# -Wthread-safety, warnings as errors. The clang tree of the fuzz targets compiles every
# source of src/ with the check on, so the check costs no build of its own. A bare
# standard mutex in src/ would escape the check, so it fails the target too.
test-locks: fuzz-build
	@if grep -rnE 'std::(mutex|lock_guard|unique_lock|scoped_lock|condition_variable)\b' src \
	    | grep -v '^src/utils/sync/'; then \
	  echo "src/ takes its locks through utils/sync/mutex.h, so that this check sees them"; \
	  exit 1; fi

test-asan:
	cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
	  -DMORVANE_SANITIZE=address,undefined -DCMAKE_CXX_FLAGS=-O1
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

test-tsan:
	cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
	  -DMORVANE_SANITIZE=thread -DCMAKE_CXX_FLAGS=-O1
	cmake --build build/tsan -j $(JOBS)
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) --no-tests=ignore

# Fuzzing (clang, libFuzzer with ASan+UBSan): `make fuzz` runs every target for
# FUZZ_SECONDS (600) on a working corpus under build/fuzz/; `make test-fuzz` runs each for
# about 20 s on a scratch copy of its seeds and fails on any crash, leak or sanitizer
# report. FUZZ_PARALLEL targets run at once (2).
FUZZ_TARGETS := $(basename $(notdir $(wildcard fuzz/*_fuzz.cpp)))
FUZZ_SECONDS ?= 600
export FUZZ_PARALLEL ?= 2

fuzz-build: deps
	cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_CXX_COMPILER=clang++ -DMORVANE_FUZZ=ON \
	  -DMORVANE_THREAD_SAFETY=ON -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g1
	cmake --build build/fuzz -j $(JOBS) --target morvane $(FUZZ_TARGETS)

fuzz: fuzz-build
	fuzz/run.sh long build/fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

test-fuzz: FUZZ_SECONDS = 20
test-fuzz: fuzz-build
	fuzz/run.sh test build/fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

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

clean:
	rm -rf build
