# Entry points. `make demo` and `make test` work on a fresh Debian 12 machine
# (as root): both install what is missing first, `make demo` only what it needs.
TREES := linux asan tsan fuzz win64 win32 linux-arm64 wasm
# The trees dist/ is made from; `make dist` and `make demo` build only their
# `deliverables` target (the libraries and programs that are staged, and the demo).
DIST_TREES := linux win64 win32 linux-arm64 wasm
STORE := $(if $(WN_STORE_ADDRESS),-DWN_STORE_ADDRESS='$(WN_STORE_ADDRESS)')
JOBS  ?= 2
# `make fuzz`: seconds per harness, and how many harnesses run at once.
FUZZ_SECONDS ?= 240
FUZZ_JOBS    ?= 2
# Optional: stop each harness after this many executions (e.g. 10000000).
FUZZ_RUNS    ?=
FUZZ_HARNESSES := count_nonzero sum_vector3s double_floats rasterize_octree find_exposed_faces step_fluid \
                  simplify_mesh write_mesh_obj

.PHONY: deps demo-deps build dist demo test bench timing-table bench-wasm fuzz clean

deps:
	bash scripts/install-deps.sh test

demo-deps:
	bash scripts/install-deps.sh demo

# Every tree, configured again each time: a tree first configured by `make demo`
# lacked the test packages then.
build: deps
	@set -e; for t in $(TREES); do \
	  cmake --preset $$t $(STORE) >/dev/null; \
	  cmake --build --preset $$t -j $(JOBS); \
	done

# A tree is configured only when it has no build files yet, the presets changed
# or a store address is given; otherwise the build re-runs CMake by itself when
# a CMakeLists.txt changes, so that a second `make demo` does no work here.
dist: demo-deps
	@set -e; for t in $(DIST_TREES); do \
	  if [ -n '$(WN_STORE_ADDRESS)' ] || [ ! -f build/$$t/build.ninja ] || [ CMakePresets.json -nt build/$$t/CMakeCache.txt ]; then \
	    cmake --preset $$t $(STORE) >/dev/null; \
	  fi; \
	  cmake --build --preset $$t -j $(JOBS) --target deliverables; \
	done
	bash scripts/stage-dist.sh

demo: dist
	bash scripts/run-demo.sh

# The viewer page (viewer/), built in the wasm tree and served on 127.0.0.1
# only, at http://127.0.0.1:$(VIEW_PORT)/ until Ctrl-C.
VIEW_PORT ?= 8043
.PHONY: view
view: demo-deps
	@if [ ! -f build/wasm/build.ninja ] || [ CMakePresets.json -nt build/wasm/CMakeCache.txt ]; then \
	  cmake --preset wasm >/dev/null; \
	fi
	cmake --build --preset wasm -j $(JOBS) --target viewer_page
	node viewer/serve.mjs build/wasm/viewer $(VIEW_PORT)

# The library's own files (its dump, OBJ meshes) in the build trees outside
# the folders meant for them. Tests write them only in scratch folders of their
# own; one left in a shared working folder would fail the next run's checks,
# and .gitignore would hide it.
STRAY := find build \( -name debugOutputFromUnity.bin -o -name 'mesh-*.obj' \) \
           -not -path 'build/demo-output/*' -not -path 'build/*/test-output/tool/*'

# One CTest run over every tree, so the output ends with a single summary.
test: build dist
	@printf 'subdirs(%s)\n' "$(TREES)" > build/CTestTestfile.cmake
	@$(STRAY) -delete
	ctest --test-dir build -j $(JOBS) --output-on-failure
	@stray=$$($(STRAY)); if [ -n "$$stray" ]; then \
	  printf 'tests left files outside a scratch folder:\n%s\n' "$$stray" >&2; exit 1; fi

# Benchmarks beside memcpy/memset baselines; compare ratios within one run.
# Then the library timing tables for the .so and for the DLL under Wine: each
# row is timed with the .so and right after with the DLL, so that both lie a
# few seconds apart on a busy machine; the DLL's table shows its time over the
# .so's on every row. Then the threads tables, made the same way: a pool of
# threads created once calls each export at 1, 2, 4, ... threads, beside the
# same pool copying and reading the job's bytes.
bench: deps
	cmake --preset linux >/dev/null
	cmake --build --preset linux -j $(JOBS) --target worldnative_bench simplifier_bench library_timing threads_timing
	build/linux/bin/worldnative_bench
	build/linux/bin/simplifier_bench
	cmake --preset win64 >/dev/null
	cmake --build --preset win64 -j $(JOBS) --target library_timing threads_timing
	@$(MAKE) --no-print-directory timing-table PROGRAM=library_timing SO=timing-so DLL=timing-dll
	@$(MAKE) --no-print-directory timing-table PROGRAM=threads_timing SO=threads-so DLL=threads-dll
	@$(MAKE) --no-print-directory bench-wasm

# The wasm build under node beside meshoptimizer's own WebAssembly build, which
# npm installs into the build tree for the benchmark alone.
bench-wasm:
	cmake --preset wasm >/dev/null
	cmake --build --preset wasm -j $(JOBS) --target wasm_bench
	@test -f build/wasm/bench-node/node_modules/meshoptimizer/package.json || \
	  npm install --prefix build/wasm/bench-node --no-save --no-audit --no-fund meshoptimizer@1.3.0
	node bench/wasm/bench.mjs $(CURDIR)/build/wasm/bin/wasm_bench.js $(CURDIR)/build/wasm/bench-node

# One timing program's rows, each with the .so and right after with the DLL.
timing-table:
	@rm -f build/linux/$(SO).tsv build/win64/$(DLL).tsv
	@set -e; rows=$$(build/linux/bin/$(PROGRAM) --count); \
	for i in $$(seq 0 $$((rows - 1))); do \
	  echo "$(PROGRAM): row $$i of $$rows"; \
	  build/linux/bin/$(PROGRAM) --row $$i --save build/linux/$(SO).tsv >/dev/null; \
	  (cd build/win64/bin && WINEPREFIX=$(CURDIR)/build/win64/wineprefix \
	    $(CURDIR)/scripts/wine-run.sh $(PROGRAM).exe --row $$i --save ../$(DLL).tsv >/dev/null); \
	done
	build/linux/bin/$(PROGRAM) --print build/linux/$(SO).tsv build/win64/$(DLL).tsv

# Each harness for FUZZ_SECONDS from its corpus in build/fuzz/fuzz-long (kept
# between runs, shrunk with -merge afterwards) and the seeds in fuzz/corpus.
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	@printf '%s\n' $(FUZZ_HARNESSES) | FUZZ_RUNS=$(FUZZ_RUNS) xargs -P $(FUZZ_JOBS) -I{} \
	  scripts/fuzz.sh build/fuzz/bin/fuzz_{} $(FUZZ_SECONDS) fuzz/corpus/{} build/fuzz/fuzz-long/{} --merge

clean:
	rm -rf build dist
