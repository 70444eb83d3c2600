#!/usr/bin/env python3
"""The Windows program typed at in a console, under Wine in a pseudo-terminal whose console
code page (437) is not the ANSI one (1252): a name with an accented letter, typed, must open
the original and create the new model under that name, and be logged in UTF-8; and Ctrl-C
at the factor prompt must leave the file the new model would replace as it was.
Usage: console_test.py quendivar.exe   (exits 77, skipped, without Wine or a pseudo-terminal)"""
import os
import re
import select
import shutil
import sys
import tempfile
import time

SKIPPED = 77
MODEL = b"ModelBegin\nVertex 1 2 3\nModelEnd\n"
ORIGINAL = "mod\u00e8le.rwx"
NEW = "neu-mod\u00e8le.rwx"


class Screen:
    """What the program has shown so far, as text: Wine's console draws with escape sequences
    and cursor moves between the characters, so those and all white space are left out."""

    def __init__(self, terminal):
        self.terminal = terminal
        self.text = ""

    def wait_for(self, words, times, longest=90.0):
        """Reads until words have been shown the given number of times; False on timeout."""
        wanted = re.sub(r"\s", "", words)
        end = time.time() + longest
        while self.text.count(wanted) < times:
            if time.time() > end:
                return False
            ready, _, _ = select.select([self.terminal], [], [], 0.2)
            if ready:
                try:
                    data = os.read(self.terminal, 4096)
                except OSError:
                    return False
                if not data:
                    return False
                shown = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07", "", data.decode("utf-8", "replace"))
                self.text += re.sub(r"\s", "", shown)
        return True


# Each answer goes in once its prompt has been shown that many times: answers typed before the
# console is up would be lost.
DIALOG = [
    ("Exact matching of the case is important", 1, ORIGINAL),
    ("y or n", 1, "y"),
    ("Exact matching of the case is important", 2, NEW),
    ("y or n", 2, "y"),
    ("but hey!", 1, "2"),
    ("how tall it is", 1, "1"),
    ("how deep", 1, "1"),
]

# Ctrl-C typed at the first factor prompt.
INTERRUPTED_DIALOG = [
    ("Exact matching of the case is important", 1, "table.rwx"),
    ("y or n", 1, "y"),
    ("Exact matching of the case is important", 2, "new.rwx"),
    ("y or n", 2, "y"),
    ("but hey!", 1, "\x03"),
]


def start(program, wine, folder, arguments=(), variables=None):
    """Starts the program under Wine in a pseudo-terminal in folder, with its arguments and
    these environment variables as well; returns its pid and screen."""
    # C.UTF-8: the terminal speaks UTF-8, Wine's console code page is 437, ANSI is 1252.
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", WINEDEBUG="-all", **(variables or {}))
    import pty
    pid, terminal = pty.fork()
    if pid == 0:
        os.chdir(folder)
        os.execve(wine, [wine, program, *arguments], env)
    return pid, Screen(terminal)


def type_answers(pid, screen, dialog, failures):
    """Types each answer once its prompt is shown; False when a prompt never came."""
    for prompt, times, answer in dialog:
        if not screen.wait_for(prompt, times):
            failures.append(f"no prompt {prompt!r}; the screen shows {screen.text[-300:]!r}")
            os.kill(pid, 9)
            return False
        # The console sets the terminal up for a read only once the program reads; Enter
        # typed before then arrives as LF, which it does not take for Enter.
        screen.wait_for("never shown", 1, longest=1.0)
        os.write(screen.terminal, (answer + "\r").encode("utf-8"))
    return True


def wait_for_end(pid, screen):
    """The program's exit code, once it has ended (killed after 90 s)."""
    end = time.time() + 90
    while time.time() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        screen.wait_for("never shown", 1, longest=0.5)
    os.kill(pid, 9)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


def check_names_in_another_code_page(program, wine, folder, failures):
    with open(os.path.join(folder, ORIGINAL), "wb") as model:
        model.write(MODEL)
    pid, screen = start(program, wine, folder)
    type_answers(pid, screen, DIALOG, failures)
    status = wait_for_end(pid, screen)
    if status != 0:
        failures.append(f"the program ended with {status}")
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
    if not failures:
        print(f"typed {ORIGINAL} and {NEW} in a 437 console: opened, created and logged")


def check_ctrl_c_at_the_factor_prompt(program, wine, folder, failures):
    """Ctrl-C at the factor prompt: the file the new model would replace stays as it was, and
    the hidden temporary file is gone."""
    earlier = b"an earlier model\r\n"
    with open(os.path.join(folder, "table.rwx"), "wb") as model:
        model.write(MODEL)
    with open(os.path.join(folder, "new.rwx"), "wb") as model:
        model.write(earlier)
    pid, screen = start(program, wine, folder)
    if not type_answers(pid, screen, INTERRUPTED_DIALOG, failures):
        return
    wait_for_end(pid, screen)
    with open(os.path.join(folder, "new.rwx"), "rb") as model:
        kept = model.read()
    if kept != earlier:
        failures.append(f"after Ctrl-C new.rwx holds {kept!r}")
    hidden = [name for name in os.listdir(folder) if name.startswith(".")]
    if hidden:
        failures.append(f"after Ctrl-C the folder holds {hidden}")
    if not failures:
        print("Ctrl-C at the factor prompt: new.rwx kept, nothing left beside it")


def find_wine():
    """Wine, or None, saying why the test is skipped, when it or pseudo-terminals are missing."""
    wine = shutil.which("wine") or shutil.which("wine64")
    if wine is None:
        print("skipped: Wine is not installed")
        return None
    try:
        import pty  # noqa: F401
        os.close(os.openpty()[0])
    except (ImportError, OSError) as error:
        print(f"skipped: no pseudo-terminals here ({error})")
        return None
    return wine


def main():
    program = os.path.abspath(sys.argv[1])
    wine = find_wine()
    if wine is None:
        return SKIPPED
    failures = []
    for check in (check_names_in_another_code_page, check_ctrl_c_at_the_factor_prompt):
        folder = tempfile.mkdtemp(prefix="quendivar-console-")
        try:
            check(program, wine, folder, failures)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
