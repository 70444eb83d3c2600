#!/usr/bin/env python3
"""The same scaling as quendivar done by a plain Python script, for comparison:
python3 scale_model.py MODEL NEW X Y Z"""
import sys


def main():
    source, target = sys.argv[1], sys.argv[2]
    factors = [float(f) for f in sys.argv[3:6]]
    with open(source) as model, open(target, "w") as out:
        for line in model:
            fields = line.split(" ")
            if fields[0] in ("Vertex", "VertexExt") and len(fields) >= 4:
                for i in range(3):
                    fields[i + 1] = "%.8f" % (float(fields[i + 1]) * factors[i])
                line = " ".join(fields)
                if not line.endswith("\n"):
                    line += "\n"
            out.write(line)


if __name__ == "__main__":
    main()
