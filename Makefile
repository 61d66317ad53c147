# The commands of the README: `make run`, `make test`, `make check`, `make fuzz`.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
CMAKE_FLAGS ?=
# Seconds each fuzz target runs under `make fuzz`.
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 2

.PHONY: all deps configure build run test asan-build fuzz-build check fuzz clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR)

run: build
	@scripts/run-app $(BUILD_DIR)

test: build
	@scripts/run-tests $(BUILD_DIR)

# The same program and tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer.
asan-build: deps
	@cmake -S . -B $(ASAN_DIR) -G Ninja $(CMAKE_FLAGS) -DPELU_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DPELU_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(ASAN_DIR)

# The libFuzzer targets, built with clang.
fuzz-build: deps
	@CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_DIR) -G Ninja $(CMAKE_FLAGS) -DPELU_FUZZ=ON \
	  -DPELU_BUILD_TESTS=OFF -DPELU_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_DIR)

# Every suite of `make test`, the native tests again under the sanitizers,
# and each fuzz target briefly.
check: build asan-build fuzz-build
	@scripts/run-tests $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR)

# Each fuzz target for FUZZ_SECONDS, FUZZ_JOBS at a time.
fuzz: fuzz-build
	@PELU_FUZZ_SECONDS=$(FUZZ_SECONDS) nice -n 10 ctest --test-dir $(FUZZ_DIR) -R '^fuzz\.' -j $(FUZZ_JOBS) \
	  --output-on-failure --timeout $$(($(FUZZ_SECONDS) + 900))

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR)
