# The project's commands. `make run` and `make test` install what is missing first.
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja

.PHONY: deps run build test test-plain test-asan test-tsan bench fuzz clean

deps:
	@scripts/install-deps

build/release/build.ninja:
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release

build: deps build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target morvane

# Runs the server in the foreground from the repository root: it finds data/config.mrj
# and serves the bundled world on 127.0.0.1:4001.
run: build
	./build/release/morvane

test: deps test-plain test-asan test-tsan

test-plain:
	cmake -S . -B build/test $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DMORVANE_SANITIZE=address,undefined -DCMAKE_CXX_FLAGS=-O1
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

test-tsan:
	cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DMORVANE_SANITIZE=thread -DCMAKE_CXX_FLAGS=-O1
	cmake --build build/tsan -j $(JOBS)
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) --no-tests=ignore

clean:
	rm -rf build
