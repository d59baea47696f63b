# Thin wrapper over CMake and CTest. Every target configures its build directory first, so
# none assumes one exists.
#   make run ARGS='--list'   build and run the application's test executable
#   make test                build and run the project's whole test suite
#   make test-reuse          the end-to-end suite again, on reused workers (after make test)
#   make test-asan           the suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   make test-tsan           the suite under ThreadSanitizer
#   make fuzz                bounded libFuzzer runs of every harness (clang)
#   make bench               the side-by-side benchmark at -O2 in build-bench (BENCH_RUNS=n)

JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
CONFIGURE = cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESTRUN_WARNINGS_AS_ERRORS=ON $(CMAKE_FLAGS)

.PHONY: deps run test test-reuse test-asan test-tsan fuzz bench clean

deps:
	@./.ci/install-deps

run: deps
	@$(CONFIGURE) -B build -DTESTRUN_BUILD_TESTS=OFF >/dev/null
	@cmake --build build --target app_tests >/dev/null
	@./build/app_tests $(ARGS)

test: deps
	$(CONFIGURE) -B build
	cmake --build build -j $(JOBS)
	ctest --test-dir build --output-on-failure -j $(JOBS)

# Reuses build/ from `make test`; the harness passes the variable on to every program it runs.
test-reuse: test
	TESTRUN_REUSE_THREADS=1 ctest --test-dir build --output-on-failure -j $(JOBS) -L e2e

test-asan: deps
	$(CONFIGURE) -B build-asan -DTESTRUN_SANITIZE=address,undefined
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS)

test-tsan: deps
	$(CONFIGURE) -B build-tsan -DTESTRUN_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j $(JOBS)

fuzz: deps
	$(CONFIGURE) -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DTESTRUN_FUZZ=ON -DTESTRUN_BUILD_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS)
	./fuzz/run-all build-fuzz

# RelWithDebInfo is -O2 with symbols, which the profiles need.
bench: deps
	$(CONFIGURE) -B build-bench -DTESTRUN_BUILD_TESTS=OFF -DTESTRUN_BUILD_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	./build-bench/bench/bench_run build-bench

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench
