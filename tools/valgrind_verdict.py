"""Reads valgrind memcheck logs of a test run and decides pass or fail.

Usage: python tools/valgrind_verdict.py LOG...

Fails (exit status 1) when a log shows
- any memory error (invalid read or write, use of uninitialised values,
  invalid or mismatched free, ...) that the suppression file does not cover;
- a definitely lost block whose allocation stack passes through the package
  (a frame of velmora's code or of one of its extension modules).

One kind of block is not held against the package although its stack passes
through it: a block allocated inside an import statement that a module body
executes (the innermost package frame is the import, and the interpreter's
import call lies between it and the allocation). That memory belongs to the
imported module (json, the client library, ...), whose objects the interpreter
does not free at exit.

The interpreter's own definitely lost blocks, whose stacks never pass through
the package, are counted and shown but do not fail the check: CPython 3.12
does not free everything at exit.
"""

import pathlib
import re
import sys

RECORD_START = re.compile(r"^==\d+== (\S.*)$")
FRAME = re.compile(r"^==\d+==    (?:at|by) 0x[0-9A-F]+: (.*)$")
DEFINITE = re.compile(r"are definitely lost in loss record")
# Lines of the closing summaries, which are not records of their own.
SUMMARY_HEADS = (
    "HEAP SUMMARY:",
    "LEAK SUMMARY:",
    "ERROR SUMMARY:",
    "Memcheck,",
    "Copyright",
    "Using Valgrind",
    "Command:",
    "Parent PID:",
    "For lists of",
    "For counts of",
    "Reachable blocks",
    "To see them",
    "in use at exit:",
    "total heap usage:",
    "definitely lost:",
    "indirectly lost:",
    "possibly lost:",
    "still reachable:",
    "suppressed:",
    "Rerun with",
    "Warning: set address range perms",
    "Warning: client switching stacks",
    # A forked child closing every descriptor before its exec (subprocess,
    # multiprocessing) meets the ones valgrind keeps for itself: a notice of
    # valgrind's, no memory error.
    "Warning: invalid file descriptor",
    "         further instances of this message",
    "Use --track-origins",
    "Note: ",
)
# A frame of the package: a function of its namespace, a line of one of its
# source files (inlined helpers carry no namespace), or its shared objects.
SOURCES = sorted(path.name for path in (pathlib.Path(__file__).resolve().parent.parent / "src").rglob("*.[ch]pp"))
PACKAGE_FRAME = re.compile(
    r"velmora::|/velmora/[^ )]*\.so\b|\((?:" + "|".join(map(re.escape, SOURCES)) + r"):\d+\)"
)
IMPORT_CALL = re.compile(r"\bPyImport_ImportModuleLevelObject\b|\bPyImport_Import\b|\bPyImport_ImportModule\b")


def records(lines):
    """Yields (head, frames) for each record of a log."""
    head, frames = None, []
    for line in lines:
        line = line.rstrip("\n")
        frame = FRAME.match(line)
        if frame:
            if head is not None:
                frames.append(frame.group(1))
            continue
        start = RECORD_START.match(line)
        if start and not start.group(1).startswith(" "):
            text = start.group(1)
            # "Address 0x... is N bytes inside a block ..." continues the record.
            if head is not None and text.startswith(("Address ", "Block was", " Uninitialised")):
                continue
            if head is not None:
                yield head, frames
            head, frames = (None, []) if text.startswith(SUMMARY_HEADS) else (text, [])
        elif head is not None and re.match(r"^==\d+== $", line):
            yield head, frames
            head, frames = None, []
    if head is not None:
        yield head, frames


def allocated_by_an_import(frames):
    """Whether the innermost package frame is an import statement that allocated through the interpreter."""
    for index, frame in enumerate(frames):
        if PACKAGE_FRAME.search(frame):
            innermost = frame
            return bool(re.search(r"import_(module|from)|take_imported", innermost)) and any(
                IMPORT_CALL.search(inner) for inner in frames[:index]
            )
    return False


def judge(paths):
    failures, foreign_leaks, import_leaks = [], 0, 0
    for path in paths:
        with open(path, errors="replace") as log:
            for head, frames in records(log):
                if DEFINITE.search(head):
                    if not any(PACKAGE_FRAME.search(frame) for frame in frames):
                        foreign_leaks += 1
                    elif allocated_by_an_import(frames):
                        import_leaks += 1
                    else:
                        failures.append((path, head, frames))
                elif "lost in loss record" in head:
                    continue  # only definite losses are errors (--errors-for-leak-kinds=definite)
                else:
                    failures.append((path, head, frames))
    return failures, foreign_leaks, import_leaks


def main(paths):
    if not paths:
        print("valgrind_verdict: no log given", file=sys.stderr)
        return 2
    failures, foreign_leaks, import_leaks = judge(paths)
    for path, head, frames in failures:
        print(f"{path}: {head}")
        for frame in frames[:25]:
            print(f"    {frame}")
    print(
        f"valgrind: {len(failures)} problem(s) in the package; "
        f"{foreign_leaks} definitely lost record(s) of the interpreter alone and "
        f"{import_leaks} of modules imported by the package's import statements, not counted "
        f"({len(paths)} log(s))"
    )
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
