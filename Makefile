# Every target installs what it needs first, so a fresh Debian machine needs nothing but `make`.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps deps-run configure build test test-quick run clean
.PHONY: package

all: build

deps:
	@scripts/install-deps.sh

# What building and running the window needs, and no more.
deps-run:
	@scripts/install-deps.sh --run

# Configures build directory $(2) from preset $(1) of CMakePresets.json, which an IDE reads as
# well: the one place that says how each build is set up, and its tests run (ctest --preset).
configure-preset = cmake --preset $(1) -B $(2) $(CMAKE_FLAGS) >/dev/null

configure: deps
	@$(call configure-preset,default,$(BUILD))

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Every test: the format check, the suite (its build with every warning an error), the Windows
# build's tests under wine, the same suite under the sanitizers, then each fuzzer briefly. One
# after the other, since each takes both cores.
TEST_FUZZ_SECONDS ?= 30
test:
	@$(MAKE) --no-print-directory check-format
	@$(MAKE) --no-print-directory test-quick
	@$(MAKE) --no-print-directory test-windows
	@$(MAKE) --no-print-directory test-sanitize
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=$(TEST_FUZZ_SECONDS)

# The C++ sources as .clang-format lays them out: checked first, as it takes seconds. `make format`
# lays them out so.
.PHONY: check-format format
check-format:
	@scripts/install-deps.sh --only clang-format
	@git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
	@echo "Format: every C++ source as .clang-format lays it out."
format:
	@scripts/install-deps.sh --only clang-format
	@git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i

# The suite alone, in the ordinary build: the few minutes to wait while working on the code.
test-quick: build
	@ctest --preset default --test-dir $(BUILD) -j $(JOBS)

# The window and the simulator, with only their own packages, and vestrel-cli beside them for
# the README's next steps: a build directory made here has no tests (the run preset), one made
# by the targets above keeps its own.
run: deps-run
	@if [ -f $(BUILD)/CMakeCache.txt ]; then cmake $(BUILD) >/dev/null; \
	else $(call configure-preset,run,$(BUILD)); fi
	@cmake --build $(BUILD) -j $(JOBS) --target vestrel vestrel-sim vestrel-cli
	@scripts/run.sh $(BUILD)

# The Debian package, vestrel_<version>_<arch>.deb, left in the build directory.
package: build
	@cd $(BUILD) && cpack -G DEB

# The whole test suite again, built with AddressSanitizer (leak checking on) and UBSan. The
# suppressions (the preset's) name only leaks inside Qt's and fontconfig's own libraries.
ASAN_BUILD ?= build-asan

.PHONY: test-sanitize fuzz
test-sanitize: deps
	@$(call configure-preset,asan,$(ASAN_BUILD))
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@ctest --preset asan --test-dir $(ASAN_BUILD) -j $(JOBS)

# The libFuzzer targets (clang), each run for FUZZ_SECONDS; see fuzz/README.md.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz: deps
	@$(call configure-preset,fuzz,$(FUZZ_BUILD))
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Benchmarks in a Release build of their own: one table printed and written to bench/RESULTS.md
# (machine, date, commit). Several minutes; BENCH_QUICK=1 for short spans while trying things.
BENCH_BUILD ?= build-bench
.PHONY: bench
# The Windows build is measured under wine when the Windows Qt is there; otherwise the table
# says that part was skipped.
bench: deps
	@scripts/install-deps.sh --bench || \
	  echo "*** PuTTY could not be installed: the benchmarks leave out its rows (see above). ***"
	@$(call configure-preset,bench,$(BENCH_BUILD))
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target vestrel_bench
	@wine=; status=0; scripts/install-deps.sh --windows && \
	  packaging/windows/configure.sh $(WIN_BUILD) $(BUILD) || status=$$?; \
	if [ $$status -eq 0 ] && cmake --build $(WIN_BUILD) -j $(JOBS) \
	     --target vestrel vestrel-cli bench_wine_latency bench_ports_win bench_text_window; then \
	  wine="--wine-build $(WIN_BUILD)"; \
	else echo "*** Windows under wine SKIPPED in the benchmarks: no Windows build (see above). ***"; fi; \
	$(BENCH_BUILD)/bench/vestrel_bench --results $(CURDIR)/bench/RESULTS.md $(if $(BENCH_QUICK),--quick) $$wine

# Windows: vestrel.exe cross-built with mingw-w64 against a static Qt, the zip an operator
# unpacks, $(WIN_BUILD)/vestrel-<version>-win64.zip, and the installer beside it, ...-win64.msi.
# The Qt is QT_WIN_PREFIX when set, otherwise the tarball in ../shared/toolchains, unpacked into
# $(WIN_BUILD) (packaging/windows/configure.sh).
WIN_BUILD ?= build-win
.PHONY: deps-windows windows test-windows
deps-windows:
	@scripts/install-deps.sh --windows

windows: deps-windows
	@packaging/windows/configure.sh $(WIN_BUILD) $(BUILD)
	@cmake --build $(WIN_BUILD) -j $(JOBS) --target windows-zip windows-msi
	@ls $(WIN_BUILD)/vestrel-*-win64.zip $(WIN_BUILD)/vestrel-*-win64.msi

# The Windows build's tests under wine (tests/win): the link, the serial port against the
# native simulator, the window on a virtual display. Without a Windows Qt they are skipped with
# a notice, except where VESTREL_WINDOWS_REQUIRED=1 (CI), where that is a failure.
test-windows: deps-windows
	@status=0; packaging/windows/configure.sh $(WIN_BUILD) $(BUILD) || status=$$?; \
	if [ $$status -eq 3 ] && [ "$(VESTREL_WINDOWS_REQUIRED)" != 1 ]; then \
	  echo "*** Windows tests SKIPPED: no Windows Qt (see above). ***"; exit 0; fi; \
	[ $$status -eq 0 ] || exit $$status; \
	$(call configure-preset,default,$(BUILD)) && \
	cmake --build $(BUILD) -j $(JOBS) --target vestrel-sim pg-harness && \
	cmake --build $(WIN_BUILD) -j $(JOBS) && \
	cd $(WIN_BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(WIN_BUILD)
