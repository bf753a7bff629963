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
	$(PY) -m pip install --quiet ".[test]"
	@touch $@

install: $(STAMP)

test: $(STAMP)
	$(PY) -m pytest

demo: $(STAMP)
	$(PY) examples/holdings.py

clean:
	rm -rf build $(VENV) .pytest_cache
