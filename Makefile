# Everything starts here: `make run` and `make test` set up the machine,
# build and then start the program or run the tests.

BUILD ?= build
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

# ccache hits across clones in other folders: paths are made relative to the
# clone and the build folder is left out of the hash.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

.PHONY: setup configure build run test asan tsan fuzz bench bench-desktop clean install package

setup:
	@bash scripts/setup

configure: setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The demo configuration: channels on the file device playing streams that
# ffmpeg makes on first use (scripts/make-demo), in a folder of its own.
DEMO ?= $(BUILD)/demo

run: build
	@test -f $(DEMO)/channels.dat || bash scripts/make-demo $(DEMO) $(BUILD)/bin/vantoro-cli
	@cp $(BUILD)/bin/vantoro $(DEMO)/vantoro
	$(DEMO)/vantoro

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer with UndefinedBehaviorSanitizer, and
# under ThreadSanitizer, each in a build folder of its own.
asan:
	LSAN_OPTIONS="suppressions=$(CURDIR)/tests/lsan.supp $(LSAN_OPTIONS)" \
	  $(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DVANTORO_SANITIZE=address -DVANTORO_BUILD_BENCH=OFF"

tsan:
	TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp $(TSAN_OPTIONS)" \
	  $(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DVANTORO_SANITIZE=thread -DVANTORO_BUILD_BENCH=OFF"

# Installs the programs, menu entry, icons, AppStream file and man pages
# below PREFIX (DESTDIR is honoured for staging).
PREFIX ?= /usr/local

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, from the build above (into $(BUILD)/package).
package: build
	cd $(BUILD) && cpack -G DEB

# Runs every fuzz target for FUZZ_SECONDS, starting from a copy of its corpus.
fuzz: setup
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVANTORO_FUZZ=ON -DVANTORO_BUILD_UI=OFF
	cmake --build build-fuzz -j $(JOBS)
	@set -e; for f in build-fuzz/fuzz/fuzz_*; do \
	  t=$${f##*/fuzz_}; work=build-fuzz/corpus-$$t; mkdir -p $$work build-fuzz/artifacts-$$t; \
	  cp -n fuzz/corpus/$$t/* $$work/ 2>/dev/null || true; \
	  echo "== $$t"; LSAN_OPTIONS="suppressions=$(CURDIR)/tests/lsan.supp" $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts-$$t/ $$work; \
	done

bench: build
	@set -e; for b in $(BUILD)/bench/bench_core $(BUILD)/bench/*/bench_*; do echo "== $$b"; $$b; done

# CPU used while playing, the desktop program against ffplay (bench/desktop).
bench-desktop: build
	bench/desktop/cpu-vs-ffplay --threads --vantoro $(BUILD)/bin/vantoro --streams $(BUILD)/bench-desktop

clean:
	rm -rf build build-asan build-tsan build-fuzz
