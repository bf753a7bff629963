# Entry points for a fresh clone: `make demo` runs the main job, `make test`
# runs the test suite. Each sets up what it needs.

# CPython 3.12 is required. It need not be the default python3: we look on
# PATH first, then in pyenv's versions.
PYTHON312 ?= $(shell for p in python3.12 $$HOME/.pyenv/versions/3.12*/bin/python3.12 /usr/local/bin/python3.12 /usr/bin/python3.12; do \
    command -v $$p >/dev/null 2>&1 && $$p -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))' 2>/dev/null && { command -v $$p; break; }; done)

VENV := .venv
PY := $(VENV)/bin/python
STAMP := $(VENV)/.installed

.PHONY: demo test install bench check-asan check-valgrind clean python312

python312:
	@if [ -z "$(PYTHON312)" ]; then \
	  echo "error: CPython 3.12 with its headers was not found." >&2; \
	  echo "  Install it (e.g. 'pyenv install 3.12', or 'apt-get install python3.12 python3.12-dev python3.12-venv')" >&2; \
	  echo "  or pass its path: make PYTHON312=/path/to/python3.12 ..." >&2; \
	  exit 1; fi

$(PY): | python312
	$(PYTHON312) -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip

# Reinstall whenever a source file changes.
SOURCES := $(shell find src sandbox -type f -not -name '*.pyc' 2>/dev/null) pyproject.toml CMakeLists.txt
$(STAMP): $(PY) $(SOURCES)
	$(PY) -m pip install --quiet ".[test,degiro]"
	@touch $@

install: $(STAMP)

test: $(STAMP)
	$(PY) -m pytest

demo: $(STAMP)
	$(PY) examples/holdings.py

# Native against the plain-Python twin, in one process on the same data.
bench: $(STAMP)
	$(PY) bench/bench_harmonic_mean.py
	$(PY) bench/bench_broker.py

clean:
	rm -rf build $(VENV) .pytest_cache

# --- Memory checks of the native code -------------------------------------
# Each builds its own instrumented copy of the package into a venv of its own
# (the interpreter itself is unchanged) and leaves .venv alone. The build
# tools are installed into that venv, since the build runs without isolation
# so that the build directory is kept and rebuilds are incremental.
CHECK_TOOLS := scikit-build-core cmake ninja pytest hypothesis

# AddressSanitizer and UndefinedBehaviorSanitizer over the whole test suite.
# The sanitizer runtimes must be loaded before the interpreter starts, hence
# LD_PRELOAD; PYTHONMALLOC=malloc lets ASan see every object allocation.
# Leak detection is off: the interpreter does not free everything at exit
# (leaks are the valgrind target's job). Reports go to files under
# build/asan/reports, one per process, so that a report from a subprocess
# that a test starts fails the target as well.
ASAN_VENV := .venv-asan
ASAN_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g
ASAN_REPORTS := $(CURDIR)/build/asan/reports

check-asan: | python312
	@test -x $(ASAN_VENV)/bin/python || $(PYTHON312) -m venv $(ASAN_VENV)
	$(ASAN_VENV)/bin/python -m pip install --quiet --upgrade pip $(CHECK_TOOLS)
	$(ASAN_VENV)/bin/python -m pip install --quiet --no-build-isolation -C build-dir=build/asan \
	    -C install.strip=false -C cmake.define.VELMORA_EXTRA_FLAGS="$(ASAN_FLAGS)" .
	rm -rf $(ASAN_REPORTS) && mkdir -p $(ASAN_REPORTS)
	LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libubsan.so)" \
	PYTHONMALLOC=malloc \
	ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:abort_on_error=0:log_path=$(ASAN_REPORTS)/asan \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$(ASAN_REPORTS)/ubsan \
	HYPOTHESIS_PROFILE=$${HYPOTHESIS_PROFILE:-sanitizer} \
	    $(ASAN_VENV)/bin/python -m pytest -p no:cacheprovider $(PYTEST_ARGS)
	@if [ -n "$$(ls -A $(ASAN_REPORTS))" ]; then \
	  cat $(ASAN_REPORTS)/*; echo "error: sanitizer reports above" >&2; exit 1; fi
	@echo "check-asan: no sanitizer report"

# Valgrind memcheck over the tests that reach every native function, run
# in-process (the start-up tests that only spawn fresh interpreters and the
# long randomized runs are left out). Fails on any memory error and on any
# definitely lost block allocated through the package; see
# tools/valgrind_verdict.py. Needs valgrind (Debian: apt-get install valgrind).
VALGRIND_VENV := .venv-valgrind
VALGRIND_LOGS := $(CURDIR)/build/valgrind/logs
VALGRIND_TESTS := tests/test_contract.py tests/test_selector.py tests/test_dutchlink_auth.py \
    tests/test_dutchlink_holdings.py tests/test_compiled.py tests/test_reference_leaks.py \
    tests/test_threads.py tests/test_secrets.py tests/test_fuzz.py tests/test_exactness.py

check-valgrind: | python312
	@command -v valgrind >/dev/null || { \
	  echo "error: valgrind not found; install it (Debian: apt-get install valgrind)" >&2; exit 1; }
	@test -x $(VALGRIND_VENV)/bin/python || $(PYTHON312) -m venv $(VALGRIND_VENV)
	$(VALGRIND_VENV)/bin/python -m pip install --quiet --upgrade pip $(CHECK_TOOLS)
	$(VALGRIND_VENV)/bin/python -m pip install --quiet --no-build-isolation -C build-dir=build/valgrind \
	    -C install.strip=false -C cmake.define.VELMORA_EXTRA_FLAGS="-g -fno-omit-frame-pointer" .
	rm -rf $(VALGRIND_LOGS) && mkdir -p $(VALGRIND_LOGS)
	PYTHONMALLOC=malloc HYPOTHESIS_PROFILE=$${HYPOTHESIS_PROFILE:-valgrind} VELMORA_LEAK_ROUNDS=20 \
	valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
	    --num-callers=40 --suppressions=tools/valgrind-python.supp --log-file=$(VALGRIND_LOGS)/memcheck.%p \
	    $(VALGRIND_VENV)/bin/python -m pytest -p no:cacheprovider -k "not twin" $(VALGRIND_TESTS) $(PYTEST_ARGS)
	$(VALGRIND_VENV)/bin/python tools/valgrind_verdict.py $(VALGRIND_LOGS)/memcheck.*

# --- The wheel as users get it ------------------------------------------
# Builds the wheel into a temporary folder, installs it with its extras into a
# fresh venv there and runs the test suite against that install. pytest runs
# from the temporary folder, where src/ is not importable, so every velmora
# module comes from the wheel (tests/conftest.py adds src/ only when velmora is
# not installed).
.PHONY: check-wheel
check-wheel: | python312
	@set -e; tmp=$$(mktemp -d); trap 'rm -rf "$$tmp"' EXIT; \
	$(PYTHON312) -m venv "$$tmp/venv"; \
	"$$tmp/venv/bin/python" -m pip install --quiet --upgrade pip; \
	"$$tmp/venv/bin/python" -m pip wheel --quiet --no-deps -C build-dir="$$tmp/build" --wheel-dir "$$tmp/dist" .; \
	wheel=$$(ls "$$tmp"/dist/velmora-*.whl); echo "check-wheel: built $${wheel##*/}"; \
	"$$tmp/venv/bin/python" -m pip install --quiet "$$wheel[test,degiro]"; \
	cd "$$tmp"; \
	"$$tmp/venv/bin/python" -c 'import velmora; print("check-wheel: testing", velmora.__file__)'; \
	"$$tmp/venv/bin/python" -m pytest -p no:cacheprovider "$(CURDIR)/tests" $(PYTEST_ARGS)
