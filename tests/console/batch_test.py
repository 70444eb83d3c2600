#!/usr/bin/env python3
"""rescale-all.cmd started in a Wine console, as the guide says, at the console code pages
437 and 850 (the defaults of Western Windows, neither of them the ANSI one, 1252) and 65001:
Möbel.rwx must be rescaled into scaled-Möbel.rwx, and the console keep its code page.
Usage: batch_test.py quendivar.exe rescale-all.cmd   (exits 77, skipped, without Wine or a
pseudo-terminal)"""
import os
import shutil
import sys
import tempfile

from console_test import MODEL, SKIPPED, find_wine, start, wait_for_end

ORIGINAL = "M\u00f6bel.rwx"
CODE_PAGES = (437, 850, 65001)


def windows_path(path):
    """path as Wine's Windows programs reach it, through its drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def check_code_page(program, batch, wine, code_page, failures):
    folder = tempfile.mkdtemp(prefix="quendivar-batch-")
    try:
        with open(os.path.join(folder, ORIGINAL), "wb") as model:
            model.write(MODEL)
        # chcp after the batch shows the code page the console is left in.
        line = f"chcp {code_page} >nul & {windows_path(batch)} 2 2 2 & chcp"
        pid, screen = start("cmd", wine, folder, ["/c", line], {"QUENDIVAR": windows_path(program)})
        wait_for_end(pid, screen)
        screen.wait_for(f"Active code page: {code_page}", 1, longest=5.0)
        for shown in (f'"{ORIGINAL}": rescaled into "scaled-{ORIGINAL}"', "1 rescaled, 0 failed",
                      f"Active code page: {code_page}"):
            if "".join(shown.split()) not in screen.text:
                failures.append(f"at code page {code_page} the screen shows {screen.text[-300:]!r}")
                return
        created = os.path.join(folder, "scaled-" + ORIGINAL)
        scaled = open(created, "rb").read() if os.path.exists(created) else None
        if scaled != b"ModelBegin\nVertex 2.00000000 4.00000000 6.00000000\nModelEnd\n":
            failures.append(f"at code page {code_page} scaled-{ORIGINAL} holds {scaled!r}")
        else:
            print(f"code page {code_page}: {ORIGINAL} rescaled, the code page kept")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    program, batch = sys.argv[1], sys.argv[2]
    wine = find_wine()
    if wine is None:
        return SKIPPED
    failures = []
    for code_page in CODE_PAGES:
        check_code_page(program, batch, wine, code_page, failures)
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
