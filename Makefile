# Thin wrapper over CMake. `make deps` installs what the project needs on Debian.
BUILD ?= build
TEST_BUILD ?= build-test
JOBS ?= $(shell nproc)

DEBIAN_PACKAGES = build-essential cmake pkg-config git ca-certificates openssl \
  libcli11-dev libyaml-cpp-dev nlohmann-json3-dev libre2-dev libfmt-dev \
  libcurl4-openssl-dev libssl-dev libarchive-dev libpugixml-dev \
  libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev libgif-dev libtiff-dev libstb-dev \
  libgtest-dev libgmock-dev chromium python3 python3-openpyxl

.PHONY: all deps build test example clean

all: build

deps:
	@missing=$$(for p in $(DEBIAN_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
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
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DMARBEK_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS) --target marbek

test:
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DMARBEK_SANITIZE=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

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

clean:
	rm -rf $(BUILD) $(TEST_BUILD)
