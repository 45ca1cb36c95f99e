# make test: installs what is missing, builds the package as make deb does, builds and runs the
#            whole test suite (whose package tests take that package); then, each in a
#            build folder of its own, runs every fuzzer briefly on its seeds (clang, $(FUZZ_BUILD)),
#            the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer ($(ASAN_BUILD))
#            and the messaging kit's suite under ThreadSanitizer ($(TSAN_BUILD)).
# make fuzz: installs what is missing and runs each fuzzer for FUZZ_SECONDS (default 60) seconds;
#            the corpus grows in $(FUZZ_BUILD)/corpus, crashing inputs land in $(FUZZ_BUILD)/crashes.
# make run:  installs what is missing, builds and starts the program, with ARGS as its arguments.
# make deb:  builds the Debian package $(DEB_BUILD)/corvane-log-viewer_<version>_<arch>.deb from
#            a release build of its own, made with CMake's default generator (Unix Makefiles),
#            without the tests: the thread rules' checks log a breach there instead of aborting.
# make bench: installs what is missing (snmptrapd too), builds the benchmarks in $(BENCH_BUILD)
#            and runs each in turn; never part of make test.
BUILD ?= build
FUZZ_BUILD ?= build-fuzz
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
BENCH_BUILD ?= build-bench
DEB_BUILD ?= build-deb
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

CONFIGURE = cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
DEB_CONFIGURE = cmake -S . -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF

# A sanitizer's report fails the test that meets it. Leaks inside third-party libraries are
# suppressed by fuzz/lsan.supp; leaks in our own code never are.
ASAN_ENV = ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/fuzz/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

.PHONY: all deps deps-fuzz configure build test test-fuzz test-asan test-tsan fuzz run install deb bench clean

all: build

deps:
	@bash scripts/install-deps.sh

deps-fuzz:
	@bash scripts/install-deps.sh --fuzz

configure: deps
	@$(CONFIGURE) -B $(BUILD) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build deps-fuzz deb
	@cd $(BUILD) && CORVANE_PACKAGE="$$(ls -t $(CURDIR)/$(DEB_BUILD)/corvane-log-viewer_*.deb | head -n 1)" \
		ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-fuzz test-asan test-tsan

test-fuzz: deps-fuzz
	@$(CONFIGURE) -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCORVANE_FUZZ=ON \
		-DCORVANE_SANITIZE=address,undefined -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	@ctest --test-dir $(FUZZ_BUILD)/fuzz --output-on-failure

# gcc leaves float-to-integer overflow out of "undefined" (clang has it there), so it is named.
test-asan: deps
	@$(CONFIGURE) -B $(ASAN_BUILD) -DCORVANE_SANITIZE=address,undefined,float-cast-overflow >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && $(ASAN_ENV) ctest --output-on-failure -j $(JOBS)

# Only the suites of the messaging kit, of the log entries (whose tests post to a looper), of
# the network endpoint (which reads on a thread of its own), of --print's writer (which
# writes on a thread of its own) and of the name resolver (which looks up on a thread of its own)
# are built here; the suites not built are left out of the run.
test-tsan: deps
	@$(CONFIGURE) -B $(TSAN_BUILD) -DCORVANE_SANITIZE=thread >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target MessagingTest SNMPHitTest NetEndpointTest \
		LinePrinterTest NameResolverTest
	@cd $(TSAN_BUILD) && $(TSAN_ENV) ctest --output-on-failure -j $(JOBS) -E '_NOT_BUILT$$'

fuzz: test-fuzz
	@FUZZ_SECONDS=$(FUZZ_SECONDS) cmake --build $(FUZZ_BUILD) --target fuzz-run

PREFIX ?= /usr/local
PROGRAM = $(BUILD)/replicant/corvane-log-viewer
SUDO = $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

# Lets the program bind port 162 without running as root, then starts it.
bench:
	@bash scripts/install-deps.sh --bench
	@$(CONFIGURE) -B $(BENCH_BUILD) -DCORVANE_BENCH=ON >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS)
	@cmake --build $(BENCH_BUILD) --target bench-run

run: build
	@if command -v setcap >/dev/null 2>&1; then \
		$(SUDO) setcap cap_net_bind_service=+ep $(PROGRAM) || \
			echo "Could not give the program the right to bind port 162; see the README."; \
	fi
	$(PROGRAM) $(ARGS)

install: build
	$(SUDO) cmake --install $(BUILD) --prefix $(PREFIX)
	-$(SUDO) setcap cap_net_bind_service=+ep $(DESTDIR)$(PREFIX)/bin/corvane-log-viewer

deb: deps
	@$(DEB_CONFIGURE) -B $(DEB_BUILD) >/dev/null
	@cmake --build $(DEB_BUILD) -j $(JOBS)
	@cd $(DEB_BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(DEB_BUILD)
