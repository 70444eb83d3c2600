#!/usr/bin/env python3
"""Checks that two scaled models agree: the same lines, with numbers equal to within single
precision. python3 agree.py A B"""
import itertools
import sys


def close(a, b):
    try:
        x, y = float(a), float(b)
    except ValueError:
        return a == b
    return abs(x - y) <= 2e-7 * max(1.0, abs(x)) + 1e-8


def main():
    with open(sys.argv[1]) as first, open(sys.argv[2]) as second:
        for number, (a, b) in enumerate(itertools.zip_longest(first, second), 1):
            if a is None or b is None:
                sys.exit(f"line {number}: one file ends early")
            if a == b:
                continue
            fa, fb = a.split(), b.split()
            if len(fa) != len(fb) or not all(close(x, y) for x, y in zip(fa, fb)):
                sys.exit(f"line {number} differs:\n{a!r}\n{b!r}")


if __name__ == "__main__":
    main()
