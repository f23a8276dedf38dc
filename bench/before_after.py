"""Times two builds of logregex side by side on every row of compare.py, each
pinned to one CPU and as it starts by default, with the report to /dev/null
and to a file, and prints the median ratio after/before of each. The two
builds alternate run by run, so that drift in the machine's speed hits both
alike. Pinned, the empty pattern is also timed against its floor, the plain
loop that reads, matches and writes the same report (library_floor --report).

  python3 bench/before_after.py --before OLD --after NEW --floor LIBRARY_FLOOR \
      --log LOG [--runs 21] [--out DIR] [--rows NAME] [--modes pinned,default]"""
import argparse
import filecmp
import os
import statistics
import subprocess
import tempfile
import time

from compare import PATTERNS


def timed(argv, out_path):
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        status = subprocess.call(argv, stdout=out)
        elapsed = time.perf_counter() - start
    if status != 0:
        raise SystemExit("%s exited with %d" % (" ".join(argv), status))
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before", required=True)
    parser.add_argument("--after", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--out", help="folder for the reports written to a file")
    parser.add_argument("--rows", help="only the rows whose name has this in it")
    parser.add_argument("--modes", default="pinned,default",
                        help="pinned, default or both")
    args = parser.parse_args()
    out = args.out or tempfile.mkdtemp(
        dir="/dev/shm" if os.access("/dev/shm", os.W_OK) else None)
    print("%d alternating runs of each; medians in seconds; after/before"
          % args.runs)
    print("%-29s %-8s %-9s %8s %8s %7s" % ("pattern", "mode", "report",
                                           "before", "after", "ratio"))
    for name, pattern in PATTERNS:
        if args.rows and args.rows not in name:
            continue
        for mode, prefix in (("pinned", ["taskset", "-c", "0"]),
                             ("default", [])):
            if mode not in args.modes.split(","):
                continue
            for target in ("null", "file"):
                keys = ["before", "after"]
                if pattern == "" and mode == "pinned":
                    keys.append("loop")
                argvs = {"before": [args.before], "after": [args.after],
                         "loop": [args.floor, "--report"]}
                paths = {key: os.devnull if target == "null"
                         else os.path.join(out, key + ".out") for key in keys}
                times = {key: [] for key in keys}
                for _ in range(args.runs):
                    for key in keys:
                        times[key].append(timed(
                            prefix + argvs[key] + [args.log, pattern],
                            paths[key]))
                if target == "file" and not all(
                        filecmp.cmp(paths["before"], paths[key], shallow=False)
                        for key in keys[1:]):
                    raise SystemExit("the reports differ: %s" % name)
                median = {key: statistics.median(v) for key, v in times.items()}
                line = ("%-29s %-8s %-9s %7.3fs %7.3fs %7.3f"
                        % (name, mode, target, median["before"],
                           median["after"], median["after"] / median["before"]))
                if "loop" in median:
                    line += "  after/loop %.3f" % (median["after"] / median["loop"])
                print(line, flush=True)
    if not args.out:
        for name in os.listdir(out):
            os.unlink(os.path.join(out, name))
        os.rmdir(out)


if __name__ == "__main__":
    main()
