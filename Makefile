# Entry points. `make demo` and `make test` work on a fresh Debian 12 machine
# (as root): both install what is missing first.
TREES := linux asan tsan fuzz win64 win32
JOBS  ?= 2
# `make fuzz`: seconds per harness, and how many harnesses run at once.
FUZZ_SECONDS ?= 240
FUZZ_JOBS    ?= 2
# Optional: stop each harness after this many executions (e.g. 10000000).
FUZZ_RUNS    ?=
FUZZ_HARNESSES := count_nonzero sum_vector3s double_floats rasterize_octree find_exposed_faces step_fluid \
                  simplify_mesh write_mesh_obj

.PHONY: deps build dist demo test bench fuzz clean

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

# Each harness for FUZZ_SECONDS from its corpus in build/fuzz/fuzz-long (kept
# between runs, shrunk with -merge afterwards) and the seeds in fuzz/corpus.
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	@printf '%s\n' $(FUZZ_HARNESSES) | FUZZ_RUNS=$(FUZZ_RUNS) xargs -P $(FUZZ_JOBS) -I{} \
	  scripts/fuzz.sh build/fuzz/bin/fuzz_{} $(FUZZ_SECONDS) fuzz/corpus/{} build/fuzz/fuzz-long/{} --merge

clean:
	rm -rf build dist
