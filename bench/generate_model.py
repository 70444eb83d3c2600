#!/usr/bin/env python3
"""Writes a large RWX model for the benchmarks: vertex lines with UV tails among Quad lines,
or, with --no-vertices, lines of the same sizes with no vertex among them."""
import random
import sys


def main():
    args = sys.argv[1:]
    no_vertices = "--no-vertices" in args
    args = [a for a in args if a != "--no-vertices"]
    path, megabytes = args[0], float(args[1])
    target = int(megabytes * 1_000_000)
    rng = random.Random(1222)
    size = 0
    vertex = 0
    with open(path, "w", newline="\n") as out:
        out.write("ModelBegin\nClumpBegin\nColor 0.55 0.35 0.2\n")
        while size < target:
            lines = []
            for _ in range(4096):
                x, y, z = (rng.uniform(-50, 50) for _ in range(3))
                keyword = "Vertex" if no_vertices is False else "#ertex"
                lines.append(f"{keyword} {x:.6f} {y:.6f} {z:.4f} UV {rng.random():.3f} {rng.random():.3f}\n")
                vertex += 1
                if vertex % 4 == 0:
                    lines.append(f"Quad {vertex - 3} {vertex - 2} {vertex - 1} {vertex}\n")
            block = "".join(lines)
            out.write(block)
            size += len(block)
        out.write("ClumpEnd\nModelEnd\n")


if __name__ == "__main__":
    main()
