# The two everyday commands: `make run` and `make test`. Both install missing Debian packages first.
JOBS ?= $(shell nproc)
REL := build/release
TST := build/test
BEN := build/bench

.PHONY: run test bench deps release format

deps:
	@scripts/install-deps.sh

$(REL)/build.ninja: | deps
	cmake -S . -B $(REL) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNIC_TESTS=OFF

release: deps $(REL)/build.ninja
	cmake --build $(REL) -j $(JOBS)

run: release
	@JOBS=$(JOBS) scripts/main-job.sh $(REL)

test: deps
	cmake -S . -B $(TST) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNIC_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g"
	cmake --build $(TST) -j $(JOBS)
	cd $(TST) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: deps
	cmake -S . -B $(BEN) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNIC_TESTS=OFF -DTARNIC_BENCH=ON
	cmake --build $(BEN) -j $(JOBS)
	@for b in $(BEN)/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i
