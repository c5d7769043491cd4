# Front door: `make` builds everything, `make test` builds and runs every test,
# `make demo` takes the sample board of examples/board through the tools,
# `make install` installs the programs and their manual pages under
# $(DESTDIR)$(PREFIX), and `make bench` times the index library against
# SQLite and the tools on large boards (BENCH_ARGS passes options, e.g.
# BENCH_ARGS='--btree --small').
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DESTDIR ?=
# The programs that examples/demo.sh runs.
DEMO_TOOLS = mkboard mirvane nidrel gorva dasko fdbtool

.PHONY: all build test demo install bench clean

all: build

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# A fresh board in $(BUILD_DIR)/demo, then each tool in a sysop's order.
demo: $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS) --target $(DEMO_TOOLS)
	bash examples/demo.sh $(BUILD_DIR)

install: build
	DESTDIR='$(DESTDIR)' cmake --install $(BUILD_DIR) --prefix '$(PREFIX)'

clean:
	rm -rf $(BUILD_DIR)

bench: $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) --target qavo_bench -j $(JOBS)
	$(BUILD_DIR)/bench/qavo_bench $(BENCH_ARGS)
