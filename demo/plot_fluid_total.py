"""Charts the demo's fluid total per step (fluid-total.csv) as a PNG."""
import csv
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt  # noqa: E402


def main(source, target):
    steps, totals = [], []
    with open(source, newline="") as f:
        for row in csv.DictReader(f):
            steps.append(int(row["step"]))
            totals.append(float(row["total"]))
    poured = totals[0]
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(8, 6), sharex=True)
    top.plot(steps, totals, color="tab:blue")
    top.set_ylabel("total fluid (cells)")
    top.set_title("StepFluid: fluid total per step")
    top.ticklabel_format(useOffset=False)
    bottom.plot(steps, [t - poured for t in totals], color="tab:red")
    bottom.set_ylabel("drift from poured amount")
    bottom.set_xlabel("step")
    fig.tight_layout()
    fig.savefig(target, dpi=100)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
