# The two commands of the README, and a few more for developers.
JOBS ?= $(shell nproc)
export CCACHE_BASEDIR := $(CURDIR)
CMAKE ?= cmake

.PHONY: run test bench fuzz deps deps-test deps-bench deps-fuzz build clean install uninstall screenshots e2e deb
PREFIX ?= /usr/local

# Each command installs only its own set of Debian packages (scripts/install-deps.sh --list SET).
deps:
	@scripts/install-deps.sh run
deps-test:
	@scripts/install-deps.sh test
deps-bench:
	@scripts/install-deps.sh bench
deps-fuzz:
	@scripts/install-deps.sh fuzz

# The program as users run it: optimised, with line tables for backtraces rather than full debug
# information.
build: deps
	@$(CMAKE) -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
	  -DKELVARA_BUILD_TESTS=OFF >/dev/null
	@$(CMAKE) --build build/release --target kelvara

run: build
	./build/release/src/app/kelvara $(ARGS)

# The program, its modules, desktop entry, icon, manual page and licences under PREFIX.
install: build
	@$(CMAKE) --install build/release --prefix "$(PREFIX)"

uninstall:
	@scripts/uninstall.sh build/release/install_manifest.txt "$(PREFIX)"

# build/release/package/kelvara_<version>_amd64.deb, with its dependencies from the linked libraries.
deb: build
	@cd build/release && cpack -G DEB >/dev/null
	@ls build/release/package/*.deb

# PNGs of the windows in their main states under build/screenshots/, rendered on a private X server.
screenshots: deps-test build
	@$(CMAKE) --build build/release --target kelvara_screenshots
	@scripts/with-test-services.sh ./build/release/src/app/kelvara_screenshots build/screenshots

# Every test runs once, and one failure fails the run. Only the capture and playback tests labelled
# "wallclock" (they measure against the wall clock, run alone and can still miss on a busy machine)
# run once more after a failure. `make e2e` runs the end-to-end test alone.
test: deps-test
	@$(CMAKE) -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVARA_SANITIZE=ON >/dev/null
	@$(CMAKE) --build build/test -j $(JOBS)
	@scripts/with-test-services.sh scripts/run-test-suite.sh build/test $(JOBS)

e2e: deps-test
	@$(CMAKE) -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVARA_SANITIZE=ON >/dev/null
	@$(CMAKE) --build build/test -j $(JOBS)
	@scripts/with-test-services.sh ctest --test-dir build/test --output-on-failure --timeout 600 -L e2e

bench: deps-bench
	@$(CMAKE) -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVARA_BUILD_TESTS=OFF -DKELVARA_BUILD_BENCH=ON >/dev/null
	@$(CMAKE) --build build/bench -j $(JOBS)
	@scripts/run-benchmarks.sh build/bench

fuzz: deps-fuzz
	@CC=clang CXX=clang++ $(CMAKE) -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARA_BUILD_TESTS=OFF -DKELVARA_BUILD_FUZZ=ON >/dev/null
	@$(CMAKE) --build build/fuzz -j $(JOBS) --target kelvara_fuzzers
	@scripts/run-fuzzers.sh build/fuzz $${FUZZ_SECONDS:-60}

clean:
	rm -rf build
