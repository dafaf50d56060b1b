# The everyday commands: `make run` and `make test`. Both install missing Debian packages first.
# Build settings live in CMakePresets.json; each preset builds into build/<preset>.
JOBS ?= $(shell nproc)
# Many tests wait on child processes, X servers, sockets and disk flushes rather than compute, so
# twice as many run at once as there are build jobs: on two cores this keeps both busy.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
# Test programs of the components that start threads, run under ThreadSanitizer by `make tsan`.
TSAN_TESTS ?= platform_core_tests sabo_tests

.PHONY: run test bench deps release format check tsan tsan-build

deps:
	@scripts/install-deps.sh

build/release/build.ninja: | deps
	cmake --preset release

release: deps build/release/build.ninja
	cmake --build build/release -j $(JOBS)

run: release
	@JOBS=$(JOBS) scripts/main-job.sh build/release

# The sanitizer build of everything with -Werror, then every test.
test: deps
	cmake --preset test
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(TEST_JOBS) --timeout 600

bench: deps
	cmake --preset bench
	cmake --build build/bench -j $(JOBS)
	@for b in build/bench/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

# The ThreadSanitizer build of the test programs alone: CI builds it beside the other steps.
tsan-build: deps
	cmake --preset tsan
	cmake --build build/tsan -j $(JOBS) --target $(TSAN_TESTS)

# Their tests, several parts of each program at once (the suppressions are in the script).
tsan: tsan-build
	@SHARDS=$(TEST_JOBS) scripts/run-tsan.sh build/tsan $(TSAN_TESTS)

# Fast checks that need no build: include layering, [[nodiscard]] on error values, formatting.
check:
	@scripts/check-layering.py
	@scripts/check-nodiscard.py
	@scripts/check-format.sh

format:
	@git ls-files '*.cpp' '*.hpp' '*.inc' | xargs clang-format -i
