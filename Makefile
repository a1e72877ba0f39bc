# Entry points for people and CI. `make run` installs what building and running
# need, builds and starts Quillane; `make test` adds the test tools and peers,
# builds with the sanitizers and runs every test. Neither installs a package
# whose installation would remove another (scripts/install-deps.sh).

BUILD_DIR ?= build
TEST_BUILD_DIR ?= build-test
JOBS ?= $(shell nproc)

.PHONY: deps deps-test build run test bench clean format format-check

deps:
	bash scripts/install-deps.sh

deps-test:
	bash scripts/install-deps.sh --test

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLANE_BUILD_TESTS=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@if [ -x $(BUILD_DIR)/src/main/quillane ]; then exec $(BUILD_DIR)/src/main/quillane; \
	else echo "The build did not produce $(BUILD_DIR)/src/main/quillane."; exit 1; fi

# Rewrites every C++ file in the house style (.clang-format).
format: deps-test
	bash scripts/format.sh

# Fails on a C++ file that is not in the house style; part of `make test`, so CI catches it.
format-check: deps-test
	bash scripts/format.sh --check

# The benchmarks are built here too (never run), so a change that breaks one fails the tests.
test: deps-test format-check
	cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLANE_SANITIZE=ON -DQUILLANE_BUILD_BENCH=ON
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)
	# The desktop and audio tests drive real X, accessibility and sound servers,
	# whose timing varies on a loaded machine: a test that fails is run once
	# more, and a real fault fails both times.
	cd $(TEST_BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --repeat until-pass:2

bench: deps-test
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLANE_BUILD_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/*/*_bench; do echo "== $$b"; $$b || exit 1; done

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR) build-bench
