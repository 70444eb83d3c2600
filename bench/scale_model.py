#!/usr/bin/env python3
"""The same scaling as quendivar done by a plain Python script, for comparison: vertices times
the factors and, when the factors mirror the model, quads turned to face out.
python3 scale_model.py MODEL NEW X Y Z"""
import sys


def main():
    source, target = sys.argv[1], sys.argv[2]
    factors = [float(f) for f in sys.argv[3:6]]
    mirror = factors[0] * factors[1] * factors[2] < 0
    with open(source) as model, open(target, "w") as out:
        for line in model:
            fields = line.split(" ")
            if fields[0] in ("Vertex", "VertexExt") and len(fields) >= 4:
                for i in range(3):
                    fields[i + 1] = "%.8f" % (float(fields[i + 1]) * factors[i])
                line = " ".join(fields)
                if not line.endswith("\n"):
                    line += "\n"
            elif mirror and fields[0] == "Quad" and len(fields) >= 5:
                fields[2], fields[4] = fields[4].rstrip("\n"), fields[2]
                line = " ".join(fields)
                if not line.endswith("\n"):
                    line += "\n"
            out.write(line)


if __name__ == "__main__":
    main()
