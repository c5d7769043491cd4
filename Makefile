# Front door: `make` builds everything, `make test` builds and runs every test
# (and names each test it skipped, with the reason),
# `make demo` takes the sample board of examples/board through the tools,
# `make sweep` runs the seeded sweeps (every test whose name holds "Sweep")
# with their long trial counts,
# `make install` installs the programs and their manual pages under
# $(DESTDIR)$(PREFIX), and `make bench` times the index library against
# SQLite and the tools on large boards (BENCH_ARGS passes options, e.g.
# BENCH_ARGS='--btree --small'), `make test-asan` builds and runs every test
# with AddressSanitizer and UndefinedBehaviorSanitizer in $(ASAN_BUILD_DIR),
# and `make fuzz SECONDS=N` runs every libFuzzer target N seconds
# (FUZZ_JOBS at a time; clang, in $(FUZZ_BUILD_DIR)). `make -j4 test` and
# `make test JOBS=4` both build and test with 4 jobs; without either, with
# every core.
BUILD_DIR ?= build
ASAN_BUILD_DIR ?= build-asan
FUZZ_BUILD_DIR ?= build-fuzz
# How many jobs the build and the tests run at once: JOBS=N, else the -jN
# (or --jobs=N) that make was given, else every core. A recursively
# expanded variable, so that it sees make's -j, which GNU make puts into
# MAKEFLAGS only when the recipes run.
JOBS ?= $(or $(patsubst -j%,%,$(filter -j%,$(MAKEFLAGS))),$(shell nproc 2>/dev/null || echo 2))
PREFIX ?= /usr/local
DESTDIR ?=
# The build's own make gets its -j from JOBS, not from this make's jobserver.
BUILD = MAKEFLAGS= MAKELEVEL= cmake --build
SECONDS ?= 60
FUZZ_JOBS ?= 1
# The programs that examples/demo.sh runs.
DEMO_TOOLS = mkboard mirvane nidrel gorva dasko fdbtool

.PHONY: all build test sweep test-asan fuzz demo install bench clean

all: build

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD_DIR)/CMakeCache.txt
	$(BUILD) $(BUILD_DIR) -j $(JOBS)

# Each run of the tests ends with the reason of every test it skipped.
SKIPPED = awk -f $(CURDIR)/cmake/skipped_tests.awk Testing/Temporary/LastTest.log

test: build
	cd $(BUILD_DIR) && { ctest --output-on-failure -j $(JOBS); status=$$?; $(SKIPPED); exit $$status; }

sweep: build
	cd $(BUILD_DIR) && { QAVO_LONG_SWEEPS=1 ctest --output-on-failure -j $(JOBS) -R Sweep; status=$$?; \
	  $(SKIPPED); exit $$status; }

# A fresh board in $(BUILD_DIR)/demo, then each tool in a sysop's order.
demo: $(BUILD_DIR)/CMakeCache.txt
	$(BUILD) $(BUILD_DIR) -j $(JOBS) --target $(DEMO_TOOLS)
	bash examples/demo.sh $(BUILD_DIR)

install: build
	DESTDIR='$(DESTDIR)' cmake --install $(BUILD_DIR) --prefix '$(PREFIX)'

# Every report ends the process that makes it (the tools run by the tests
# included) with status 99, which no tool ends with, so a test that expects
# one of a tool's statuses (1, 2, 3, 4, 75) sees the report; tests/lsan.supp
# names the one leak a test makes on purpose.
$(ASAN_BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQAVO_SANITIZE=address,undefined

test-asan: $(ASAN_BUILD_DIR)/CMakeCache.txt
	$(BUILD) $(ASAN_BUILD_DIR) -j $(JOBS)
	cd $(ASAN_BUILD_DIR) && \
	  ASAN_OPTIONS=abort_on_error=0:detect_leaks=1:exitcode=99 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=99 \
	  ctest --output-on-failure -j $(JOBS); status=$$?; $(SKIPPED); exit $$status

$(FUZZ_BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(FUZZ_BUILD_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQAVO_FUZZ=ON

fuzz: $(FUZZ_BUILD_DIR)/CMakeCache.txt
	$(BUILD) $(FUZZ_BUILD_DIR) -j $(JOBS) --target fuzz_programs
	sh fuzz/run $(FUZZ_BUILD_DIR) $(SECONDS) $(FUZZ_JOBS)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(FUZZ_BUILD_DIR)

bench: $(BUILD_DIR)/CMakeCache.txt
	$(BUILD) $(BUILD_DIR) --target qavo_bench -j $(JOBS)
	$(BUILD_DIR)/bench/qavo_bench $(BENCH_ARGS)
