# Front door: `make` builds everything, `make test` builds and runs every test,
# `make demo` takes the sample board of examples/board through the tools,
# `make sweep` runs the seeded sweeps (every test whose name holds "Sweep")
# with their long trial counts,
# `make install` installs the programs and their manual pages under
# $(DESTDIR)$(PREFIX), and `make bench` times the index library against
# SQLite and the tools on large boards (BENCH_ARGS passes options, e.g.
# BENCH_ARGS='--btree --small'), `make test-asan` builds and runs every test
# with AddressSanitizer and UndefinedBehaviorSanitizer in $(ASAN_BUILD_DIR),
# and `make fuzz SECONDS=N` runs every libFuzzer target N seconds
# (FUZZ_JOBS at a time; clang, in $(FUZZ_BUILD_DIR)).
BUILD_DIR ?= build
ASAN_BUILD_DIR ?= build-asan
FUZZ_BUILD_DIR ?= build-fuzz
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DESTDIR ?=
SECONDS ?= 60
FUZZ_JOBS ?= 1
# The programs that examples/demo.sh runs.
DEMO_TOOLS = mkboard mirvane nidrel gorva dasko fdbtool

.PHONY: all build test sweep test-asan fuzz demo install bench clean

all: build

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

sweep: build
	cd $(BUILD_DIR) && QAVO_LONG_SWEEPS=1 ctest --output-on-failure -j $(JOBS) -R Sweep

# A fresh board in $(BUILD_DIR)/demo, then each tool in a sysop's order.
demo: $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS) --target $(DEMO_TOOLS)
	bash examples/demo.sh $(BUILD_DIR)

install: build
	DESTDIR='$(DESTDIR)' cmake --install $(BUILD_DIR) --prefix '$(PREFIX)'

# Every report ends the process that makes it (the tools run by the tests
# included) with status 99, which no tool ends with, so a test that expects a
# tool's status 1 (DASKO, NIDREL) or 3 sees the report; tests/lsan.supp names
# the one leak a test makes on purpose.
$(ASAN_BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQAVO_SANITIZE=address,undefined

test-asan: $(ASAN_BUILD_DIR)/CMakeCache.txt
	cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	cd $(ASAN_BUILD_DIR) && \
	  ASAN_OPTIONS=abort_on_error=0:detect_leaks=1:exitcode=99 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=99 \
	  ctest --output-on-failure -j $(JOBS)

$(FUZZ_BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(FUZZ_BUILD_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQAVO_FUZZ=ON

fuzz: $(FUZZ_BUILD_DIR)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target fuzz_programs
	sh fuzz/run $(FUZZ_BUILD_DIR) $(SECONDS) $(FUZZ_JOBS)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(FUZZ_BUILD_DIR)

bench: $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) --target qavo_bench -j $(JOBS)
	$(BUILD_DIR)/bench/qavo_bench $(BENCH_ARGS)
