"""Times logregex against the straightforward baseline and the I/O floor
(wc -l) on one log, alternating the programs and repeating each run, and
checks that both scanners wrote byte-identical reports."""
import argparse
import filecmp
import os
import statistics
import subprocess
import time

PATTERNS = [
    ("literal, never matches", "ZQXJ-never-there"),
    ("empty, every chunk matches", ""),
    ("three groups, ~25% of lines", r'"(GET|POST|PUT) (\S+) HTTP/1\.[01]" (\d{3})'),
    ("backtracking-heavy", r"(\d+)\.(\d+)\.(\d+)\.(\d+)"),
]


def run(argv, out_path):
    """Returns the wall time in seconds and the peak RSS in KiB."""
    # GNU time measures the peak RSS: a child forked from this interpreter
    # would report the interpreter's own.
    rss_path = out_path + ".rss"
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        status = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", rss_path]
                                 + argv, stdout=out)
        elapsed = time.perf_counter() - start
    if status != 0:
        raise SystemExit("%s failed with status %d" % (argv[0], status))
    with open(rss_path) as rss:
        return elapsed, int(rss.read().split()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--logregex", required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--big-log", help="a log ten times larger, for memory")
    parser.add_argument("--out", required=True, help="folder for the reports")
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()

    size_mb = os.path.getsize(args.log) / 1e6
    print("log: %s, %.0f MB, %d runs of each program per pattern\n"
          % (args.log, size_mb, args.repeat))
    header = ("%-29s %9s %9s %9s %8s %8s %8s %8s  %s"
              % ("pattern", "logregex", "baseline", "wc -l", "base/lr",
                 "RSS lr", "RSS base", "RSS wc", "same output"))
    print(header)
    print("-" * len(header))
    all_same = True
    for name, pattern in PATTERNS:
        times = {"logregex": [], "baseline": [], "wc": []}
        rss = {"logregex": 0, "baseline": 0, "wc": 0}
        outputs = {key: os.path.join(args.out, key + ".out") for key in times}
        commands = {
            "logregex": [args.logregex, args.log, pattern],
            "baseline": [args.baseline, args.log, pattern],
            "wc": ["wc", "-l", args.log],
        }
        for _ in range(args.repeat):
            for key, argv in commands.items():
                elapsed, peak = run(argv, outputs[key])
                times[key].append(elapsed)
                rss[key] = max(rss[key], peak)
        same = filecmp.cmp(outputs["logregex"], outputs["baseline"],
                           shallow=False)
        all_same = all_same and same
        median = {key: statistics.median(values) for key, values in times.items()}
        print("%-29s %8.3fs %8.3fs %8.3fs %8.2f %6.1fMi %6.1fMi %6.1fMi  %s"
              % (name, median["logregex"], median["baseline"], median["wc"],
                 median["baseline"] / median["logregex"],
                 rss["logregex"] / 1024, rss["baseline"] / 1024,
                 rss["wc"] / 1024, "yes" if same else "NO"))
    if args.big_log:
        big_mb = os.path.getsize(args.big_log) / 1e6
        for name, pattern in PATTERNS[:2]:
            _, peak = run([args.logregex, args.big_log, pattern],
                          os.path.join(args.out, "big.out"))
            print("\nlogregex on a %.0f MB log, %s: peak RSS %.1f MiB"
                  % (big_mb, name, peak / 1024), end="")
        print()
    if not all_same:
        raise SystemExit("the reports of logregex and the baseline differ")


if __name__ == "__main__":
    main()
