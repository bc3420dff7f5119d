# Front door: `make` builds build/trelmon, `make run` runs it on a demo swap
# and spool directory, `make test` runs every test through CTest.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

PREFIX ?= /usr/local

.PHONY: all configure run demo test bench fuzz soak sanitize clean install uninstall deb

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure: $(BUILD)/CMakeCache.txt

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

# A sparse SWAPPER.DAT of 3 MB and a few spool files.
demo:
	@mkdir -p $(BUILD)/demo/swap $(BUILD)/demo/spool
	@truncate -s 3M $(BUILD)/demo/swap/SWAPPER.DAT
	@for i in 1 2 3 4 5; do head -c $$((i * 9000)) /dev/zero > $(BUILD)/demo/spool/SPL0000$$i.SL1; done

run: all demo
	$(BUILD)/trelmon $(BUILD)/demo/swap $(BUILD)/demo/spool

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite (unit, scenario and end-to-end) under AddressSanitizer with
# UndefinedBehaviorSanitizer, then under ThreadSanitizer.
SAN_ENV = ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp
sanitize:
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELVO_SANITIZE=address -DTRELVO_BENCH=OFF
	cmake --build $(BUILD)/asan -j $(JOBS)
	$(SAN_ENV) ctest --test-dir $(BUILD)/asan --output-on-failure -j $(JOBS) -LE fuzz
	cmake -S . -B $(BUILD)/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELVO_SANITIZE=thread -DTRELVO_BENCH=OFF
	cmake --build $(BUILD)/tsan -j $(JOBS)
	$(SAN_ENV) ctest --test-dir $(BUILD)/tsan --output-on-failure -j $(JOBS) -LE fuzz

# The monitor for SOAK_SECONDS (default 600) while its world changes.
soak: all
	$(BUILD)/bench/trelsoak $(BUILD)/trelmon $(BUILD)/soakwork

# Every fuzz target for FUZZ_SECONDS (default 300) each.
FUZZ_SECONDS ?= 300
fuzz:
	tests/fuzz/run-fuzz.sh $(CURDIR) $(CURDIR)/$(BUILD)/fuzz $(FUZZ_SECONDS)

# BENCH_SECONDS shortens each monitor's 60 s run.
bench: all
	$(BUILD)/bench/trelbench $(BUILD)/trelmon $(BUILD)/bench/spoolbench $(BUILD)/benchwork bench/RESULTS.md

# Honours DESTDIR like any install; the file list comes from CMake's rules.
install: all
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package $(BUILD)/trelvo_VERSION_ARCH.deb, from a build of its own.
deb:
	packaging/deb/build-deb.sh $(CURDIR) $(BUILD)

uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "nothing installed from $(BUILD)"; exit 1; }
	@while read -r f || [ -n "$$f" ]; do \
		case "$$f" in "$(DESTDIR)"/*) p="$$f" ;; *) p="$(DESTDIR)$$f" ;; esac; \
		rm -f "$$p" && echo "-- Removed: $$p"; \
	done < $(BUILD)/install_manifest.txt
	@rm -f $(BUILD)/install_manifest.txt

clean:
	rm -rf $(BUILD)
