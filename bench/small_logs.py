"""Times logregex on small logs, as a person trying pattern after pattern or
a script going over many files runs it, beside the plain loop that reads,
matches and writes the same report (library_floor --report) and /bin/true.

Logs of 0, 64 KiB, 256 KiB, 1 MB, 4 MB and 16 MB are cut at line ends from
each bench log kind (make_log.py), and scanned for a never-matching literal,
ERROR (\\w+) and the empty pattern. For each it prints the median of the tool
by default, the tool pinned to one CPU and the plain loop, in milliseconds;
then default less the loop, and default over pinned. Every command runs
under taskset, on every CPU this process may use or on the first, so that
all pay the same start-up beside their own; that of taskset itself
(taskset /bin/true less /bin/true) is taken off each time printed.

  python3 bench/small_logs.py --logregex BIN --floor LIBRARY_FLOOR \\
      --work DIR [--runs 41] [--kinds services,app,mixed,fields]"""
import argparse
import os
import subprocess
import sys

from timing import first_cpu, medians

SIZES = [0, 64 << 10, 256 << 10, 1000000, 4000000, 16000000]
PATTERNS = [("literal", "ZQXJ-never-there"), ("ERROR (\\w+)", r"ERROR (\w+)"),
            ("empty", "")]


def cut_logs(kind, work):
    """The bench log of kind cut at a line end below each of SIZES."""
    whole = os.path.join(work, "small-%s-whole" % kind)
    if not os.path.exists(whole):
        here = os.path.dirname(os.path.abspath(__file__))
        subprocess.check_call([sys.executable, os.path.join(here, "make_log.py"),
                               whole + ".tmp", str(max(SIZES)), kind])
        os.rename(whole + ".tmp", whole)
    with open(whole, "rb") as log:
        data = log.read()
    paths = []
    for size in SIZES:
        path = os.path.join(work, "small-%s-%d" % (kind, size))
        if not os.path.exists(path):
            end = data.rfind(b"\n", 0, size) + 1 if size > 0 else 0
            with open(path, "wb") as out:
                out.write(data[:end])
        paths.append((size, path))
    return paths


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--logregex", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runs", type=int, default=41)
    parser.add_argument("--kinds", default="services,app,mixed,fields")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    pin = ["taskset", "-c", first_cpu()]
    every = ["taskset", "-c", ",".join(map(str, sorted(os.sched_getaffinity(0))))]
    true, every_true = medians([["/bin/true"], every + ["/bin/true"]],
                               4 * args.runs)
    taskset_cost = every_true - true
    print("/bin/true %.3f ms; taskset's own start-up %.3f ms" %
          (true * 1e3, taskset_cost * 1e3))
    print("%-8s %9s %-13s %8s %8s %8s %9s %9s" %
          ("kind", "bytes", "pattern", "default", "pinned", "loop",
           "def-loop", "def/pin"))
    for kind in args.kinds.split(","):
        for size, path in cut_logs(kind, args.work):
            # On an empty log every pattern costs the same: the start-up.
            for name, pattern in PATTERNS if size > 0 else PATTERNS[:1]:
                default, pinned, loop = (t - taskset_cost for t in medians(
                    [every + [args.logregex, path, pattern],
                     pin + [args.logregex, path, pattern],
                     every + [args.floor, "--report", path, pattern]],
                    args.runs))
                print("%-8s %9d %-13s %8.3f %8.3f %8.3f %+9.3f %9.3f" %
                      (kind, size, name, default * 1e3, pinned * 1e3,
                       loop * 1e3, (default - loop) * 1e3, default / pinned))


if __name__ == "__main__":
    main()
