# Thin wrapper over CMake. `make deps` installs what the project needs on Debian.
BUILD ?= build
TEST_BUILD ?= build-test
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
CHECK_FUZZ_SECONDS ?= 10
JOBS ?= $(shell nproc)
# Base64 of the Ed25519 public key that `update` checks archives against (docs/updates.md).
# Empty: a build that tells the seller to download new versions by hand. The test builds embed
# the test key of tests/update, whose private half signs the test archives.
UPDATE_PUBLIC_KEY ?=
TEST_UPDATE_PUBLIC_KEY = $(shell cat tests/update/test_only_update_key.pub)

DEBIAN_PACKAGES = build-essential cmake pkg-config git ca-certificates openssl \
  libcli11-dev libyaml-cpp-dev nlohmann-json3-dev libre2-dev libfmt-dev \
  libcurl4-openssl-dev libssl-dev libarchive-dev libpugixml-dev \
  libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev libgif-dev libtiff-dev libstb-dev \
  ccache libsodium-dev libsimdjson-dev libdeflate-dev libgtest-dev libgmock-dev chromium python3 python3-openpyxl \
  clang-14 libclang-rt-14-dev

# Windows x86-64: cross-built with MinGW-w64, tested under Wine.
WINDOWS_PACKAGES = g++-mingw-w64-x86-64-posix mingw-w64-tools nasm wine64 \
  dpkg-dev unicode-data python3-six autoconf automake libtool
WINDOWS_BUILD ?= build-windows
WINDOWS_TEST_BUILD ?= build-windows-test
VERSION ?= dev
# Prints the prefix of the Windows libraries, building them first when needed.
WINDOWS_DEPS = nice -n 15 cmake/windows/build-deps.sh
WINDOWS_CMAKE = -DCMAKE_TOOLCHAIN_FILE=cmake/windows/toolchain.cmake -DCMAKE_BUILD_TYPE=Release

# Compiles go through ccache when it is installed. Paths are hashed relative to the checkout, so a
# fresh clone elsewhere on the same machine reuses what an earlier build compiled.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
LAUNCHER = $(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

.PHONY: all deps build test check fuzz example soak clean windows test-windows windows-release

all: build

deps:
	@missing=$$(for p in $(DEBIAN_PACKAGES) $(WINDOWS_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi
	@# Node.js may come from another source than Debian (with npm inside); only install it when absent.
	@if ! command -v npm >/dev/null 2>&1; then \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm; \
	fi
	@if [ ! -x tests/node_modules/.bin/s3rver ]; then \
	  (cd tests && npm install --no-audit --no-fund --silent); \
	fi

build:
	cmake -S . -B $(BUILD) $(LAUNCHER) -DCMAKE_BUILD_TYPE=Release -DMARBEK_TESTS=OFF \
	  -DMARBEK_UPDATE_PUBLIC_KEY=$(UPDATE_PUBLIC_KEY)
	cmake --build $(BUILD) -j $(JOBS) --target marbek

test:
	cmake -S . -B $(TEST_BUILD) $(LAUNCHER) -DCMAKE_BUILD_TYPE=Debug -DMARBEK_SANITIZE=ON \
	  -DMARBEK_UPDATE_PUBLIC_KEY=$(TEST_UPDATE_PUBLIC_KEY)
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

# Every test: the Linux suite, the Windows build under Wine, a short fuzzing pass per target and
# the offline example end to end. This is what CI runs; its fuzzing pass has a fixed seed so that
# a finding can be repeated, while `make fuzz` alone explores with a new seed each time.
check: test test-windows example
	$(MAKE) fuzz FUZZ_SECONDS=$(CHECK_FUZZ_SECONDS) FUZZ_SEED=1

# The libFuzzer targets of tests/fuzz, built with clang in their own directory, each run for
# FUZZ_SECONDS (FUZZ_SEED fixes the seed); fails on any finding. Configure and build output go to
# logs in $(FUZZ_BUILD).
fuzz:
	@mkdir -p $(FUZZ_BUILD)
	@CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) $(LAUNCHER) -DCMAKE_BUILD_TYPE=Debug -DMARBEK_FUZZ=ON \
	  -DMARBEK_TESTS=OFF >$(FUZZ_BUILD)/configure.log 2>&1 || { cat $(FUZZ_BUILD)/configure.log; exit 1; }
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers >$(FUZZ_BUILD)/build.log 2>&1 || \
	  { tail -n 40 $(FUZZ_BUILD)/build.log; exit 1; }
	@FUZZ_SEED=$(FUZZ_SEED) tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The example runs offline: marbek_demo serves demo product pages, photos, a JAN lookup page,
# a calculator page and exchange rates on 127.0.0.1 (and the S3 test server when `make deps`
# installed it), and writes a configuration pointing marbek at them into $(EXAMPLE_DIR).
# Every step must succeed. The local engine then prices the same products for every market,
# and `report` rebuilds report.html with both prices.
# Chromium refuses to run as root with its sandbox on; root is usual on build machines.
EXAMPLE_DIR ?= $(BUILD)/example

example: build
	cmake --build $(BUILD) -j $(JOBS) --target marbek_demo
	rm -rf $(EXAMPLE_DIR) && mkdir -p $(EXAMPLE_DIR) && cp -r examples/data $(EXAMPLE_DIR)/
	@set -e; bin=$(abspath $(BUILD)); \
	$$bin/marbek_demo examples/demo $(EXAMPLE_DIR) & demo=$$!; \
	trap 'kill $$demo 2>/dev/null; wait $$demo || true' EXIT; \
	for i in $$(seq 600); do [ -f $(EXAMPLE_DIR)/config.yaml ] && break; kill -0 $$demo; sleep 0.1; done; \
	cd $(EXAMPLE_DIR); \
	export CHROMIUM_NO_SANDBOX=$$([ "$$(id -u)" = 0 ] && echo 1); \
	$$bin/marbek run -i $(CURDIR)/examples/research.csv; \
	run=$$(ls -d output/*/ | sort | tail -n 1); run=$${run%/}; \
	sleep 1; $$bin/marbek price-local -i $$run/intermediate/products.csv; \
	$$bin/marbek report --run $$run; \
	echo; echo "Open the report: $$(pwd)/$$run/report.html"

# The soak benchmark: `marbek run` over many generated products against local sites with
# faults, in four ways (bench/soak --help). 200 products take hours; SOAK_ARGS="-n 20" is quicker,
# and SOAK_ARGS="-n 2000 --modes f" runs the fast profile over a season's products.
SOAK_ARGS ?=

soak: build
	cmake --build $(BUILD) -j $(JOBS) --target marbek_demo
	/usr/bin/python3 bench/soak --build $(BUILD) $(SOAK_ARGS)

windows:
	@prefix=$$($(WINDOWS_DEPS)) && \
	MARBEK_WINDOWS_PREFIX=$$prefix cmake -S . -B $(WINDOWS_BUILD) $(LAUNCHER) $(WINDOWS_CMAKE) -DMARBEK_TESTS=OFF \
	  -DMARBEK_VERSION=$(VERSION) -DMARBEK_UPDATE_PUBLIC_KEY=$(UPDATE_PUBLIC_KEY)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target marbek

# The unit suite (without what needs Chromium or s3rver) and marbek.exe end to end, under Wine.
test-windows: build
	@prefix=$$($(WINDOWS_DEPS)) && \
	MARBEK_WINDOWS_PREFIX=$$prefix cmake -S . -B $(WINDOWS_TEST_BUILD) $(LAUNCHER) $(WINDOWS_CMAKE) -DMARBEK_TESTS=ON \
	  -DMARBEK_UPDATE_PUBLIC_KEY=$(TEST_UPDATE_PUBLIC_KEY)
	cmake --build $(WINDOWS_TEST_BUILD) -j $(JOBS)
	tests/windows/run.sh $(WINDOWS_TEST_BUILD) $(BUILD)/marbek

# Signs with the private key named by MARBEK_RELEASE_KEY and embeds its public key (docs/updates.md).
windows-release:
	cmake/windows/release.sh $(WINDOWS_BUILD) marbek-windows-amd64.zip $(VERSION)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(FUZZ_BUILD) $(WINDOWS_BUILD) $(WINDOWS_TEST_BUILD)
