# Two commands set everything up on a fresh Debian 12 machine:
#   make run    installs what is missing, builds, starts Tendelo
#   make test   installs what is missing, builds, runs every test (each starts its own Xvfb)
BUILD ?= build
JOBS ?= 2
CMAKE_FLAGS ?=

.PHONY: all run test build deps-run deps-test bench fuzz clean shots install uninstall package

all: build

deps-run:
	@scripts/install-deps.sh run

deps-test:
	@scripts/install-deps.sh test

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: deps-run
	@$(MAKE) --no-print-directory build CMAKE_FLAGS="-DTENDELO_TESTS=OFF -DTENDELO_BENCH=OFF $(CMAKE_FLAGS)" BUILD=$(BUILD)-run
	@if [ -z "$$DISPLAY" ]; then \
	  echo "No X display (DISPLAY is not set): run Tendelo on an X11 desktop, or try: xvfb-run -a $(BUILD)-run/src/tendelo"; \
	  exit 1; \
	fi
	$(BUILD)-run/src/tendelo

# Per user, no root needed: the program in $(PREFIX)/lib/tendelo (its files beside it), the command
# $(PREFIX)/bin/tendelo, desktop entry, icons, metainfo and man page under $(PREFIX)/share, the
# systemd user unit; AUTOSTART=1 also starts it at login (the unit where the session's systemd
# user manager runs the graphical session, else the XDG autostart entry). Builds the program only
# (no tests) and installs it stripped.
PREFIX ?= $(HOME)/.local
AUTOSTART ?=
install: deps-run
	@$(MAKE) --no-print-directory build CMAKE_FLAGS="-DTENDELO_TESTS=OFF -DTENDELO_BENCH=OFF $(CMAKE_FLAGS)" BUILD=$(BUILD)-run
	scripts/install.sh --build $(BUILD)-run --prefix "$(PREFIX)" --strip $(if $(filter 1 yes true,$(AUTOSTART)),--autostart)

# Removes what install wrote; the settings and logs beside the program stay.
uninstall:
	scripts/install.sh --uninstall --prefix "$(PREFIX)"

# The Debian package (built as Debian builds it) and the portable archive, in $(BUILD)-package.
package:
	@scripts/install-deps.sh package
	DEB_BUILD_OPTIONS="parallel=$(JOBS) $(DEB_BUILD_OPTIONS)" scripts/make-package.sh $(BUILD)-package

test: deps-test build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

bench: deps-test build
	scripts/run-benchmarks.sh $(BUILD)

# libFuzzer with ASan and UBSan (Debian's clang); not part of `make test`.
FUZZ_SECONDS ?= 300
fuzz:
	@scripts/install-deps.sh fuzz
	cmake -S . -B $(BUILD)-fuzz -DCMAKE_CXX_COMPILER=clang++ -DTENDELO_FUZZ=ON -DTENDELO_TESTS=OFF -DTENDELO_BENCH=OFF
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzz_profile
	mkdir -p $(BUILD)-fuzz/corpus
	$(BUILD)-fuzz/fuzz/fuzz_profile -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -artifact_prefix=$(BUILD)-fuzz/ $(BUILD)-fuzz/corpus fuzz/seeds

clean:
	rm -rf $(BUILD) $(BUILD)-run $(BUILD)-fuzz $(BUILD)-package

# Re-takes the screenshots of the README's gallery (the tests that take them write to docs/shots).
shots: deps-test build
	TENDELO_SHOT_DIR=$(CURDIR)/docs/shots ctest --test-dir $(BUILD) -j $(JOBS) -R 'strip|desktop|settings_dialog|restart_log|update_test|info_windows|uptime_window'
