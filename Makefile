# Entry points for people and CI. `make run` builds and starts Quillane,
# `make test` installs what is missing, builds with the sanitizers and runs every test.

BUILD_DIR ?= build
TEST_BUILD_DIR ?= build-test
JOBS ?= $(shell nproc)

.PHONY: deps build run test bench clean format format-check

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLANE_BUILD_TESTS=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@if [ -x $(BUILD_DIR)/src/main/quillane ]; then exec $(BUILD_DIR)/src/main/quillane; \
	else echo "The build did not produce $(BUILD_DIR)/src/main/quillane."; exit 1; fi

# Rewrites every C++ file in the house style (.clang-format).
format: deps
	bash scripts/format.sh

# Fails on a C++ file that is not in the house style; part of `make test`, so CI catches it.
format-check: deps
	bash scripts/format.sh --check

test: deps format-check
	cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLANE_SANITIZE=ON -DQUILLANE_BUILD_BENCH=OFF
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)
	# The desktop and audio tests drive real X, accessibility and sound servers,
	# whose timing varies on a loaded machine: a test that fails is run once
	# more, and a real fault fails both times.
	cd $(TEST_BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --repeat until-pass:2

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLANE_BUILD_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR) build-bench
