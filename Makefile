# Entry points. `make demo` and `make test` work on a fresh Debian 12 machine
# (as root): both install what is missing first.
TREES := linux asan win64 win32
JOBS  ?= 2

.PHONY: deps build dist demo test bench clean

deps:
	bash scripts/install-deps.sh

build: deps
	@set -e; for t in $(TREES); do \
	  cmake --preset $$t $(if $(WN_STORE_ADDRESS),-DWN_STORE_ADDRESS='$(WN_STORE_ADDRESS)') >/dev/null; \
	  cmake --build --preset $$t -j $(JOBS); \
	done

dist: build
	bash scripts/stage-dist.sh

demo: dist
	bash scripts/run-demo.sh

# One CTest run over every tree, so the output ends with a single summary.
test: build dist
	@printf 'subdirs(%s)\n' "$(TREES)" > build/CTestTestfile.cmake
	ctest --test-dir build -j $(JOBS) --output-on-failure

# Benchmarks beside memcpy/memset baselines; compare ratios within one run.
bench: deps
	cmake --preset linux >/dev/null
	cmake --build --preset linux -j $(JOBS) --target worldnative_bench
	build/linux/bin/worldnative_bench

clean:
	rm -rf build dist
