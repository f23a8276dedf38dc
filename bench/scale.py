"""Times logregex on K CPUs beside the split at K: K processes of the tool,
each pinned to its own CPU and each on its K-th of the log cut at lines
(split -n l/K), all started together. K goes 1, 2, 4, 8, ... up to every
CPU this process may use. Every report goes to /dev/null; each round runs
the tool and the split once each, in turn, and medians are printed, in
milliseconds, with the tool over the split. The last column is the tool's
context switches (voluntary and not) per batch of 256 KiB of the log, and
its peak RSS in MiB.

  python3 bench/scale.py --logregex BIN --work DIR [--runs 5] LOG...
"""
import argparse
import os
import statistics
import subprocess
import time

ROWS = [
    ("literal", "ZQXJ-never-there"),
    ("ERROR (\\w+)", r"ERROR (\w+)"),
    ("user=(\\w+)", r"user=(\w+)"),
    ("(?i)timeout", r"(?i)timeout"),
    ("empty", ""),
    ("three groups", r'"(GET|POST|PUT) (\S+) HTTP/1\.[01]" (\d{3})'),
    ("backtracking", r"(\d+)\.(\d+)\.(\d+)\.(\d+)"),
]
BATCH_BYTES = 256 << 10


def counts(cpus):
    """1, 2, 4, ... and the number of CPUs itself."""
    k, out = 1, []
    while k < cpus:
        out.append(k)
        k *= 2
    return out + [cpus]


def spawn(argv, null):
    return subprocess.Popen(argv, stdout=null, stderr=subprocess.DEVNULL)


def tool_run(argv, null):
    """Wall seconds, context switches and peak RSS (KiB) of one run."""
    start = time.perf_counter()
    child = spawn(argv, null)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise SystemExit("%s exited with %d" % (" ".join(argv), child.returncode))
    return elapsed, usage.ru_nvcsw + usage.ru_nivcsw, usage.ru_maxrss


def split_run(argvs, null):
    start = time.perf_counter()
    children = [spawn(argv, null) for argv in argvs]
    for child in children:
        if child.wait() != 0:
            raise SystemExit("%s exited with %d" % (" ".join(child.args),
                                                     child.returncode))
    return time.perf_counter() - start


def cut(log, k, work):
    """The log cut at lines into k parts, in work."""
    if k == 1:
        return [log]
    for name in os.listdir(work):
        if name.startswith("part."):
            os.unlink(os.path.join(work, name))
    subprocess.check_call(["split", "-n", "l/%d" % k, "-d", "-a", "3", log,
                           os.path.join(work, "part.")])
    return [os.path.join(work, "part.%03d" % i) for i in range(k)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--logregex", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cpus", help="comma-separated K, in place of 1, 2, 4, ...")
    parser.add_argument("logs", nargs="+")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    cpus = sorted(os.sched_getaffinity(0))
    ks = [int(k) for k in args.cpus.split(",")] if args.cpus else counts(len(cpus))
    null = open(os.devnull, "wb")
    print("%-14s %4s %9s %9s %6s %7s %6s" % ("row", "K", "tool ms", "split ms",
                                             "ratio", "cs/batch", "MiB"))
    for log in args.logs:
        batches = max(1, -(-os.path.getsize(log) // BATCH_BYTES))
        print("# %s, %d CPUs" % (log, len(cpus)))
        for k in ks:
            mask = ",".join(map(str, cpus[:k]))
            parts = cut(log, k, args.work)
            for name, pattern in ROWS:
                tool = ["taskset", "-c", mask, args.logregex, log, pattern]
                split = [["taskset", "-c", str(cpus[i]), args.logregex, part,
                          pattern] for i, part in enumerate(parts)]
                tool_times, split_times, switches, rss = [], [], [], []
                for _ in range(args.runs):
                    elapsed, cs, peak = tool_run(tool, null)
                    tool_times.append(elapsed)
                    switches.append(cs)
                    rss.append(peak)
                    split_times.append(split_run(split, null))
                t = statistics.median(tool_times)
                s = statistics.median(split_times)
                print("%-14s %4d %9.1f %9.1f %6.2f %7.2f %6d" % (
                    name, k, t * 1e3, s * 1e3, t / s,
                    statistics.median(switches) / batches, max(rss) // 1024),
                    flush=True)
        cut(log, 1, args.work)


if __name__ == "__main__":
    main()
