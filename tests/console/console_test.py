#!/usr/bin/env python3
"""The Windows program typed at in a console, under Wine in a pseudo-terminal whose console
code page (437) is not the ANSI one (1252): a name with an accented letter, typed, must open
the original and create the new model under that name, and be logged in UTF-8.
Usage: console_test.py quendivar.exe   (exits 77, skipped, without Wine or a pseudo-terminal)"""
import os
import select
import shutil
import sys
import tempfile
import time

SKIPPED = 77
MODEL = b"ModelBegin\nVertex 1 2 3\nModelEnd\n"
ORIGINAL = "mod\u00e8le.rwx"
NEW = "neu-mod\u00e8le.rwx"


def read_until_quiet(terminal, quiet=1.5, longest=30.0):
    """What the program writes until it has been quiet a while: it waits for an answer."""
    written = b""
    start = last = time.time()
    while time.time() - last < quiet and time.time() - start < longest:
        ready, _, _ = select.select([terminal], [], [], 0.1)
        if ready:
            try:
                data = os.read(terminal, 4096)
            except OSError:
                break
            if not data:
                break
            written += data
            last = time.time()
    return written


def main():
    program = os.path.abspath(sys.argv[1])
    wine = shutil.which("wine") or shutil.which("wine64")
    if wine is None:
        print("skipped: Wine is not installed")
        return SKIPPED
    try:
        import pty
    except ImportError:
        print("skipped: no pseudo-terminals here")
        return SKIPPED
    folder = tempfile.mkdtemp(prefix="quendivar-console-")
    try:
        with open(os.path.join(folder, ORIGINAL), "wb") as model:
            model.write(MODEL)
        # C.UTF-8: the terminal speaks UTF-8, Wine's console code page is 437, ANSI is 1252.
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", WINEDEBUG="-all")
        try:
            pid, terminal = pty.fork()
        except OSError as error:
            print(f"skipped: no pseudo-terminal ({error})")
            return SKIPPED
        if pid == 0:
            os.chdir(folder)
            os.execve(wine, [wine, program], env)
        for answer in [ORIGINAL, "y", NEW, "y", "2", "1", "1", ""]:
            read_until_quiet(terminal)
            os.write(terminal, (answer + "\r").encode("utf-8"))
        read_until_quiet(terminal)
        _, status = os.waitpid(pid, 0)
        failures = []
        if os.waitstatus_to_exitcode(status) != 0:
            failures.append(f"the program ended with {os.waitstatus_to_exitcode(status)}")
        created = os.path.join(folder, NEW)
        if not os.path.exists(created):
            failures.append(f"no {NEW}; the folder holds {sorted(os.listdir(folder))}")
        else:
            with open(created, "rb") as model:
                scaled = model.read()
            if scaled != b"ModelBegin\nVertex 2.00000000 2.00000000 3.00000000\nModelEnd\n":
                failures.append(f"{NEW} holds {scaled!r}")
        log_path = os.path.join(folder, "QuendivarLog.txt")
        log = open(log_path, "rb").read() if os.path.exists(log_path) else b""
        expected = f"  {ORIGINAL}\r\nWrite To File\r\n  {NEW}\r\n".encode("utf-8")
        if expected not in log:
            failures.append(f"the run log holds {log!r}")
        for failure in failures:
            print("FAIL", failure)
        if not failures:
            print(f"typed {ORIGINAL} and {NEW} in a 437 console: opened, created and logged")
        return 1 if failures else 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
