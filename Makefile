# Front door: `make` builds everything, `make test` builds and runs every test,
# `make test-asan` does the same with AddressSanitizer and
# UndefinedBehaviorSanitizer in $(ASAN_BUILD_DIR), `make fuzz SECONDS=N`
# runs every libFuzzer target N seconds (FUZZ_JOBS at a time; clang, in
# $(FUZZ_BUILD_DIR)), `make demo` runs the converter on the bundled sample
# board.
BUILD_DIR ?= build
ASAN_BUILD_DIR ?= build-asan
FUZZ_BUILD_DIR ?= build-fuzz
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SECONDS ?= 60
FUZZ_JOBS ?= 1

.PHONY: all build test test-asan fuzz demo clean

all: build

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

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

# The sample board of demo/ is made afresh in $(BUILD_DIR)/demo (its drive C:)
# and the converter runs there with the answers of demo/answers.txt.
demo: $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) --target mirvane -j $(JOBS)
	sh demo/make-board $(BUILD_DIR)/demo
	cd $(BUILD_DIR)/demo && QAVO='C:\BBS\BOARD' QAVO_DRIVES="C=$$(pwd)" \
	  $(abspath $(BUILD_DIR))/tools/mirvane/mirvane < $(CURDIR)/demo/answers.txt
	@echo; echo "--- $(BUILD_DIR)/demo/bbs/cpyoldf.bat"; cat $(BUILD_DIR)/demo/bbs/cpyoldf.bat
	@echo "--- $(BUILD_DIR)/demo/bbs/deloldf.bat"; cat $(BUILD_DIR)/demo/bbs/deloldf.bat
