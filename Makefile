# Thin wrapper over CMake and CTest. Every target configures its build directory first, so
# none assumes one exists.
#   make run ARGS='--list'   build and run the application's test executable
#   make test                build and run the project's whole test suite
#   make test-reuse          the end-to-end suite again, on reused workers (after make test)
#   make test-process        the end-to-end suite again, in a process per test (after make test)
#   make test-release        the suite in a Release build (-O3, no debug information) in build-release
#   make test-asan           the suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   make test-tsan           the suite under ThreadSanitizer
#   make fuzz                bounded libFuzzer runs of every harness (clang)
#   make bench               the side-by-side benchmark at -O2 in build-bench (BENCH_RUNS=n)
#
# Each configure states every cache option the project reads, so nothing an earlier target or an
# earlier CMAKE_FLAGS left in a cache carries over. `run` and `test` share build/ with the same
# options: `run` builds only app_tests, and `test` builds everything before ctest runs anything.
# CMAKE_FLAGS comes last and overrides for that invocation only.

JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

CONFIGURE = cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESTRUN_WARNINGS_AS_ERRORS=ON \
  -DTESTRUN_FAILURE_ABORTS=OFF -DTESTRUN_INSTALL=ON -DTESTRUN_WITH_BACKTRACE=ON -DTESTRUN_WITH_TERMINFO=ON \
  -DTESTRUN_WITH_DEMANGLER=ON
SUITE = -DTESTRUN_BUILD_TESTS=ON -DTESTRUN_FUZZ=OFF -DTESTRUN_BUILD_BENCH=OFF -DTESTRUN_REAL_SUITES=ON
PLAIN = $(SUITE) -DTESTRUN_SANITIZE=
# A build directory holding no test is an error, never an empty success.
CTEST = ctest --output-on-failure --no-tests=error -j $(JOBS) --test-dir

# Runs a command without a word on success; on failure prints all it wrote and fails with its status.
QUIETLY = sh -c 'out=$$("$$@" 2>&1) || { status=$$?; printf "%s\n" "$$out" >&2; exit $$status; }' quietly

.PHONY: deps run test test-reuse test-process test-release test-asan test-tsan fuzz bench clean

deps:
	@./.ci/install-deps

run: deps
	@$(QUIETLY) $(CONFIGURE) -B build $(PLAIN) $(CMAKE_FLAGS)
	@$(QUIETLY) cmake --build build -j $(JOBS) --target app_tests
	@./build/app_tests $(ARGS)

test: deps
	$(CONFIGURE) -B build $(PLAIN) $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)
	$(CTEST) build

# Reuses build/ from `make test`; the harness passes the variable on to every program it runs.
test-reuse: test
	TESTRUN_REUSE_THREADS=1 $(CTEST) build -L e2e

test-process: test
	TESTRUN_ISOLATE=process $(CTEST) build -L e2e

# Backtraces without line information, and the optimizer's -O3 warnings.
test-release: deps
	$(CONFIGURE) -B build-release $(PLAIN) -DCMAKE_BUILD_TYPE=Release -DTESTRUN_REAL_SUITES=OFF $(CMAKE_FLAGS)
	cmake --build build-release -j $(JOBS)
	$(CTEST) build-release

test-asan: deps
	$(CONFIGURE) -B build-asan $(SUITE) -DTESTRUN_SANITIZE=address,undefined -DTESTRUN_REAL_SUITES=OFF $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  $(CTEST) build-asan

test-tsan: deps
	$(CONFIGURE) -B build-tsan $(SUITE) -DTESTRUN_SANITIZE=thread -DTESTRUN_REAL_SUITES=OFF $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 $(CTEST) build-tsan

fuzz: deps
	$(CONFIGURE) -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DTESTRUN_FUZZ=ON -DTESTRUN_BUILD_TESTS=OFF \
	  -DTESTRUN_BUILD_BENCH=OFF -DTESTRUN_SANITIZE= $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS)
	./fuzz/run-all build-fuzz

# RelWithDebInfo is -O2 with symbols, which the profiles need.
bench: deps
	$(CONFIGURE) -B build-bench -DTESTRUN_BUILD_BENCH=ON -DTESTRUN_BUILD_TESTS=OFF -DTESTRUN_FUZZ=OFF \
	  -DTESTRUN_SANITIZE= $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS)
	./build-bench/bench/bench_run build-bench

clean:
	rm -rf build build-release build-asan build-tsan build-fuzz build-bench
