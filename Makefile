# SPDX-License-Identifier: MIT
# Front door: `make` builds build/trelmon, `make run` runs it on a demo swap
# and spool directory, `make test` runs the quick tests, `make check` the
# whole suite.  Each target first installs the packages it needs that are
# missing (scripts/deps).
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Passed to CMake; given on a configured tree, they configure it again.
CMAKE_FLAGS ?=
# WERROR=1 makes warnings errors in $(BUILD) too, as CI does (make check's
# own builds always do).
WERROR ?=

PREFIX ?= /usr/local

# The release's version, from project() in CMakeLists.txt, where alone it is
# written; make dist's tarball is named by it.
VERSION := $(shell sed -n 's/^project.trelvo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
DIST = trelvo-$(VERSION)
# Whether this directory is the top of a git checkout; a tree unpacked from
# make dist's tarball is not, and the targets that ask git fall back.
IN_GIT := $(shell [ "$$(git rev-parse --show-toplevel 2>/dev/null)" = "$(CURDIR)" ] && echo 1)
# Where a build needs a date (the package's files), the last commit's, so
# that two builds of one commit agree.
ifndef SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH := $(shell scripts/source-date-epoch)
endif
export SOURCE_DATE_EPOCH

# The package groups of scripts/deps a target needs, and the CMake settings
# it needs in $(BUILD)'s cache; the targets below add theirs.
DEPS = build
NEEDS = $(if $(WERROR),TRELVO_WERROR=ON)

.PHONY: all configure program run demo test check check-load check-fuzz clang-build bench bench-results \
	fuzz soak sanitize reproducible format format-check clean install uninstall deb dist dist-name cross fresh

all: configure
	cmake --build $(BUILD) -j $(JOBS)

# Configures $(BUILD) when it has no cache yet, when CMAKE_FLAGS are given, or
# when the cache lacks a setting the target needs.
configure:
	@scripts/deps $(DEPS)
	@run=; cache=$(BUILD)/CMakeCache.txt; first=; \
	if [ ! -f $$cache ]; then run=1; first=-DCMAKE_BUILD_TYPE=RelWithDebInfo; fi; \
	if [ -n "$(strip $(CMAKE_FLAGS))" ]; then run=1; fi; \
	for n in $(NEEDS); do grep -qx "$${n%%=*}:[A-Z]*=$${n#*=}" $$cache 2>/dev/null || run=1; done; \
	if [ -n "$$run" ]; then \
		echo cmake -S . -B $(BUILD) $$first $(addprefix -D,$(NEEDS)) $(CMAKE_FLAGS); \
		cmake -S . -B $(BUILD) $$first $(addprefix -D,$(NEEDS)) $(CMAKE_FLAGS); \
	fi

# A sparse SWAPPER.DAT of 3 MB and a few spool files.
demo:
	@mkdir -p $(BUILD)/demo/swap $(BUILD)/demo/spool
	@truncate -s 3M $(BUILD)/demo/swap/SWAPPER.DAT
	@for i in 1 2 3 4 5; do head -c $$((i * 9000)) /dev/zero > $(BUILD)/demo/spool/SPL0000$$i.SL1; done

# The monitor alone, without the tests and bench that the tree may also be
# configured for.
program: configure
	cmake --build $(BUILD) -j $(JOBS) --target trelmon

# The monitor's every own ending (Ctrl-C then ESC, ESC on a pop-up) is exit
# status 255: that is success here; a death by a signal is not.  It runs as
# a job of its own (scripts/run-job), so that Ctrl-C reaches the monitor and
# not make.  Only the monitor is built for it.
run: program demo
	scripts/run-job $(BUILD)/trelmon $(BUILD)/demo/swap $(BUILD)/demo/spool

# The quick loop: unit, scenario and end-to-end tests (and make install's).
# The fuzz short runs and the CPU load test are make check's.
test: DEPS += test
test: NEEDS += TRELVO_TESTS=ON
test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE '^(fuzz|load)$$'

# The whole suite: make test's tests, the format check, a clang build with
# warnings as errors, the fuzz targets' short runs, the CPU load test against
# the real machine, make sanitize, and make reproducible.
check: DEPS += test check
check: NEEDS += TRELVO_TESTS=ON
check: test
	$(MAKE) --no-print-directory format-check
	$(MAKE) --no-print-directory clang-build
	ctest --test-dir $(BUILD) --output-on-failure -L '^(fuzz|load)$$'
	$(MAKE) --no-print-directory sanitize
	$(MAKE) --no-print-directory reproducible

# The CPU load test alone, and the fuzz targets' short runs alone.
check-load check-fuzz: DEPS += test
check-load check-fuzz: NEEDS += TRELVO_TESTS=ON
check-fuzz: DEPS += check
check-load: all
	ctest --test-dir $(BUILD) --output-on-failure -L '^load$$'
check-fuzz: all
	ctest --test-dir $(BUILD) --output-on-failure -L '^fuzz$$'

# The program, static and dynamic, and make deb's package, built twice from
# two copies of the tree (other paths, times, time zones, locales, umasks,
# users) and compared byte for byte.
reproducible:
	@scripts/deps build
	JOBS=$(JOBS) tests/reproducible_test.sh .

# Everything, tests included, built by clang++ with warnings as errors.
clang-build:
	@scripts/deps build test check
	cmake -S . -B $(BUILD)/clang -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELVO_WERROR=ON -DTRELVO_TESTS=ON -DTRELVO_BENCH=ON
	cmake --build $(BUILD)/clang -j $(JOBS)

# The quick tests under AddressSanitizer with UndefinedBehaviorSanitizer,
# then under ThreadSanitizer, each in a g++ build with warnings as errors.
SAN_ENV = ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp
SAN_CONFIG = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELVO_WERROR=ON -DTRELVO_TESTS=ON -DTRELVO_BENCH=OFF
sanitize:
	@scripts/deps build test
	cmake -S . -B $(BUILD)/asan $(SAN_CONFIG) -DTRELVO_SANITIZE=address
	cmake --build $(BUILD)/asan -j $(JOBS)
	$(SAN_ENV) ctest --test-dir $(BUILD)/asan --output-on-failure -j $(JOBS) -LE '^(fuzz|load)$$'
	cmake -S . -B $(BUILD)/tsan $(SAN_CONFIG) -DTRELVO_SANITIZE=thread
	cmake --build $(BUILD)/tsan -j $(JOBS)
	$(SAN_ENV) ctest --test-dir $(BUILD)/tsan --output-on-failure -j $(JOBS) -LE '^(fuzz|load)$$'

# Every C++ file the tree tracks; `make format` rewrites them in the style of
# .clang-format, `make format-check` fails where one differs from it.
FORMAT_FILES = $(if $(IN_GIT),$(shell git ls-files '*.cpp' '*.h'),\
	$(shell find bench monitor platform support tests -name '*.cpp' -o -name '*.h'))
format:
	@scripts/deps check
	clang-format -i $(FORMAT_FILES)
format-check:
	@scripts/deps check
	clang-format --dry-run -Werror $(FORMAT_FILES)

# The monitor for SOAK_SECONDS (default 600) while its world changes.
soak: DEPS += test
soak: NEEDS += TRELVO_BENCH=ON
soak: all
	$(BUILD)/bench/trelsoak $(BUILD)/trelmon $(BUILD)/soakwork

# Every fuzz target for FUZZ_SECONDS (default 300) each.
FUZZ_SECONDS ?= 300
fuzz:
	@scripts/deps build check
	tests/fuzz/run-fuzz.sh $(CURDIR) $(abspath $(BUILD))/fuzz $(FUZZ_SECONDS)

# What the monitor costs beside the monitors installed, into
# $(BUILD)/bench/RESULTS.md (BENCH_SECONDS shortens each 60 s run).
# `make bench-results` then copies that table over the tracked bench/RESULTS.md.
bench: DEPS += test
bench: NEEDS += TRELVO_BENCH=ON
bench: all
	$(BUILD)/bench/trelbench $(BUILD)/trelmon $(BUILD)/bench/spoolbench $(BUILD)/benchwork $(BUILD)/bench/RESULTS.md
bench-results:
	@test -f $(BUILD)/bench/RESULTS.md || { echo "no $(BUILD)/bench/RESULTS.md: run make bench first"; exit 1; }
	cp $(BUILD)/bench/RESULTS.md bench/RESULTS.md

# Honours DESTDIR like any install; the file list comes from CMake's rules.
install: all
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package $(BUILD)/trelvo_VERSION_ARCH.deb: dpkg-buildpackage on
# debian/, in a copy of the tree in $(BUILD)/deb, which also receives what
# else it makes (the debug symbols' package, .buildinfo, .changes).
DEB_WORK = $(BUILD)/deb
deb:
	@scripts/deps build package
	rm -rf $(DEB_WORK)
	scripts/copy-tree . $(DEB_WORK)/$(DIST)
	cd $(DEB_WORK)/$(DIST) && DEB_BUILD_OPTIONS="parallel=$(JOBS) $(DEB_BUILD_OPTIONS)" dpkg-buildpackage -us -uc -b
	@deb=$$(cd $(DEB_WORK) && ls trelvo_*.deb) && cp $(DEB_WORK)/$$deb $(BUILD)/ && echo "$(BUILD)/$$deb"

# The source release $(BUILD)/$(DIST).tar.gz of the last commit, and its
# .sha256; the same commit gives the same bytes (scripts/dist).
dist:
	scripts/dist $(BUILD) $(DIST)
dist-name:
	@echo $(DIST)

# The tree built for another Debian architecture in build-$(ARCH)/ by Debian's
# cross compiler, its tests run under qemu-user (scripts/cross).
ARCH ?=
cross:
	@test -n "$(ARCH)" || { echo "usage: make cross ARCH=arm64|armhf|i386|ppc64el|s390x"; exit 2; }
	WERROR=$(WERROR) scripts/cross $(ARCH) $(JOBS)

# The README's make run and make test on a fresh minbase root of a Debian
# release, made by debootstrap in $(BUILD)/fresh/RELEASE (scripts/fresh);
# FRESH_TARGETS replaces make test (for example "WERROR=1 check").
RELEASE ?=
fresh:
	@test -n "$(RELEASE)" || { echo "usage: make fresh RELEASE=bookworm|trixie|sid"; exit 2; }
	FRESH_DIR=$(abspath $(BUILD))/fresh scripts/fresh $(RELEASE) $(JOBS)

uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "nothing installed from $(BUILD)"; exit 1; }
	@while read -r f || [ -n "$$f" ]; do \
		case "$$f" in "$(DESTDIR)"/*) p="$$f" ;; *) p="$(DESTDIR)$$f" ;; esac; \
		rm -f "$$p" && echo "-- Removed: $$p"; \
	done < $(BUILD)/install_manifest.txt
	@rm -f $(BUILD)/install_manifest.txt

clean:
	rm -rf $(BUILD)
