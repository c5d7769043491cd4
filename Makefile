# Front door: `make` builds everything, `make test` builds and runs every test,
# `make demo` runs the converter on the bundled sample board, `make bench`
# times the index library against SQLite and the tools on large boards
# (BENCH_ARGS passes options, e.g. BENCH_ARGS='--btree --small').
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build test demo bench clean

all: build

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR)

bench: $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) --target qavo_bench -j $(JOBS)
	$(BUILD_DIR)/bench/qavo_bench $(BENCH_ARGS)

# The sample board of demo/ is made afresh in $(BUILD_DIR)/demo (its drive C:)
# and the converter runs there with the answers of demo/answers.txt.
demo: $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) --target mirvane -j $(JOBS)
	sh demo/make-board $(BUILD_DIR)/demo
	cd $(BUILD_DIR)/demo && QAVO='C:\BBS\BOARD' QAVO_DRIVES="C=$$(pwd)" \
	  $(abspath $(BUILD_DIR))/tools/mirvane/mirvane < $(CURDIR)/demo/answers.txt
	@echo; echo "--- $(BUILD_DIR)/demo/bbs/cpyoldf.bat"; cat $(BUILD_DIR)/demo/bbs/cpyoldf.bat
	@echo "--- $(BUILD_DIR)/demo/bbs/deloldf.bat"; cat $(BUILD_DIR)/demo/bbs/deloldf.bat
