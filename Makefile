# Set-up on a fresh Debian 12 machine: `make demo` or `make test` do it all.
SHELL := /bin/bash
PYTHON ?= python3
VENV := .venv
PY := $(VENV)/bin/python
PIP := $(PY) -m pip
export OLVANTA_DATA ?= $(abspath ../shared/data)

# grass-core: GRASS r.geomorphon, the reference the geomorphon tests compare against.
APT_PACKAGES := build-essential cmake pkg-config python3-dev python3-venv \
	libtbb-dev libdeflate-dev libcurl4-openssl-dev nlohmann-json3-dev nginx-light gdal-bin \
	grass-core
SOURCES := $(shell find src -type f) CMakeLists.txt pyproject.toml tools/stubgen.py

.PHONY: setup demo test test-python test-cpp bench sanitize fuzz clean wheel check-wheel check-portable

setup: $(VENV)/.installed

$(VENV)/.apt: Makefile
	@missing=$$(for p in $(APT_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing system packages: $$missing"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi
	@mkdir -p $(VENV) && touch $@

$(VENV)/.deps: requirements-dev.txt $(VENV)/.apt
	@[ -x $(PY) ] || $(PYTHON) -m venv $(VENV)
	$(PIP) install -q --upgrade pip
	$(PIP) install -q -r requirements-dev.txt
	# rvt-py (reference for horizon scanning): its gdal requirement only serves file I/O, unused here
	$(PIP) install -q --no-deps rvt-py==2.2.3
	@touch $@

$(VENV)/.installed: $(VENV)/.deps $(SOURCES)
	$(PIP) install -q --no-build-isolation .
	@touch $@

demo: setup
	$(PY) demo/demo.py

test: setup test-cpp test-python check-wheel

test-python: setup
	$(PY) -m pytest -q tests

test-cpp: $(VENV)/.apt
	PATH=$(abspath $(VENV))/bin:$$PATH cmake -S . -B build/cpp-tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DOLVANTA_BUILD_TESTS=ON -DOLVANTA_BUILD_MODULE=OFF >/dev/null
	PATH=$(abspath $(VENV))/bin:$$PATH cmake --build build/cpp-tests
	ctest --test-dir build/cpp-tests --output-on-failure

bench: setup
	@dpkg -s libgdal-dev >/dev/null 2>&1 || { SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq libgdal-dev; }
	$(PIP) install -q -r bench/requirements.txt setuptools wheel
	$(PY) -c "import osgeo" 2>/dev/null || $(PIP) install -q --no-build-isolation "GDAL==$$(gdal-config --version)"
	$(PY) bench/run.py $(BENCH_ARGS)

# A binary wheel for this Python in dist/, repaired by auditwheel: a manylinux
# tag and its own copies of TBB, libcurl (with what it links) and libdeflate.
# It reuses the build folder of `make setup`, so after it only packaging is left.
wheel: $(VENV)/.installed
	rm -rf build/wheel-raw dist/olvanta-*.whl
	$(PIP) wheel -q --no-build-isolation --no-deps -w build/wheel-raw .
	PATH=$(abspath $(VENV))/bin:$$PATH $(PY) -m auditwheel repair -w dist build/wheel-raw/olvanta-*.whl

# The wheel in a fresh venv (NumPy from PyPI, nothing else): imports, computes,
# carries the stubs, and links no system TBB, libcurl or libdeflate.
check-wheel: wheel
	rm -rf build/wheel-venv && $(PYTHON) -m venv build/wheel-venv
	build/wheel-venv/bin/python -m pip install -q dist/olvanta-*.whl
	cd build && wheel-venv/bin/python ../tests/wheel_smoke.py

# The module on an emulated x86-64-v2 processor without AVX (qemu user mode,
# Nehalem): it must import and every grid-only function must give the same
# bytes as on this machine's best instructions. The C library's own sin, cos,
# atan, log and pow take FMA code paths where the processor has FMA (which can
# change a last bit); the run here keeps them to their plain paths, so the
# comparison is of this module's code alone. Not in `make test`: emulation
# takes minutes.
check-portable: setup
	@command -v qemu-x86_64 >/dev/null || { SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq qemu-user; }
	@mkdir -p build
	GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4 $(PY) tests/digest_functions.py > build/digests-native.json
	qemu-x86_64 -cpu Nehalem $(PY) tests/digest_functions.py > build/digests-nehalem.json
	$(PY) -c "import json,sys; a,b=(json.load(open(f)) for f in sys.argv[1:]); \
	  d=sorted(k for k in a if a[k]!=b.get(k)); print(len(a),'functions compared;', 'differ:',d if d else 'none'); sys.exit(bool(d) or len(a)<40)" \
	  build/digests-native.json build/digests-nehalem.json

# The test suite against an ASan+UBSan build of the extension.
sanitize: $(VENV)/.deps
	OLVANTA_SANITIZE=ON $(PIP) install -q --no-build-isolation \
	  --config-settings=build-dir=build/sanitize --config-settings=cmake.build-type=RelWithDebInfo .
	rm -f $(VENV)/.installed
	LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libubsan.so)" \
	  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 $(PY) -m pytest -q -x tests

# libFuzzer (clang) over the TIFF parsers, the COG reader's whole open path,
# the tile decoders and the STAC page reader, FUZZ_SECONDS each; seeds are the
# heads of the shared COGs and STAC replies. Not part of `make test`. Installs
# clang and its libFuzzer runtime (Debian) when they are missing.
FUZZ_SECONDS ?= 60
FUZZ_RUN = -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -timeout=10
$(VENV)/.fuzz-apt: $(VENV)/.apt
	@SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	if ! command -v clang++ >/dev/null 2>&1; then \
	  echo "installing clang"; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq clang; \
	fi; \
	if [ ! -f "$$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-x86_64.a" ]; then \
	  v=$$(clang++ -dumpversion | cut -d. -f1); echo "installing libclang-rt-$$v-dev (libFuzzer)"; \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq libclang-rt-$$v-dev; \
	fi
	@touch $@

fuzz: $(VENV)/.fuzz-apt
	PATH=$(abspath $(VENV))/bin:$$PATH CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOLVANTA_FUZZ=ON -DOLVANTA_BUILD_MODULE=OFF \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer" >/dev/null
	PATH=$(abspath $(VENV))/bin:$$PATH cmake --build build/fuzz
	@mkdir -p build/fuzz/corpus_tiff build/fuzz/corpus_open build/fuzz/corpus_decode
	@for f in $(OLVANTA_DATA)/cog/*.tif* $(OLVANTA_DATA)/dem/DEM_BS28*.tif $(OLVANTA_DATA)/optical/sentinel2_*/B0[2-4].tif; do \
	  [ -f "$$f" ] || continue; head -c 65536 "$$f" > build/fuzz/corpus_tiff/seed_$$(basename "$$f"); \
	  { printf '\001'; head -c 131072 "$$f"; } > build/fuzz/corpus_open/seed_$$(basename "$$f"); done; true
	build/fuzz/fuzz_tiff $(FUZZ_RUN) build/fuzz/corpus_tiff
	build/fuzz/fuzz_cog_open $(FUZZ_RUN) build/fuzz/corpus_open
	build/fuzz/fuzz_decode $(FUZZ_RUN) build/fuzz/corpus_decode
	@mkdir -p build/fuzz/corpus_stac && for f in $(OLVANTA_DATA)/stac/*.json; do \
	  [ -f "$$f" ] && head -c 4096 "$$f" > build/fuzz/corpus_stac/seed_$$(basename "$$f"); done; true
	build/fuzz/fuzz_stac_page $(FUZZ_RUN) build/fuzz/corpus_stac

clean:
	rm -rf build $(VENV) out dist
