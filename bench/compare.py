"""Times logregex on one log against the straightforward baseline and grep -aP,
running logregex both pinned to one CPU and as it starts by default. The
programs alternate and each run is repeated, so that drift in the machine's
speed hits all alike. Checks that both logregex runs wrote the baseline's
report byte for byte.

As a yardstick for the default run, the log is also cut at line ends into one
part per CPU, and as many pinned logregex processes scan the parts side by
side: the best a split of the work can do on this machine at that minute.

Each row also names its floors, timed in the same alternation: reading the
log (wc -l, pinned and not, as logregex runs), a literal searcher (rg -a -c,
when installed), and the library floor, one library call per chunk of the
log read with read() and no output, which no exact tool can go below on one
CPU without calling the library less.

The rows of the empty pattern take at least 21 runs of each program. The
reports of the timed runs go to /dev/null, so that the rows measure the
scan and not the file system; one more run of each writes its report to a
file for the comparison. The last row writes every timed report to a file.

With --write-clock, a library that logregex loads to time its write() and
writev() calls (the serial part of a run: one thread at a time writes, in
file order), each row also gives the share of a pinned run the writes take,
with the report to /dev/null, to a file and to a pipe, and the speed-up that
share leaves on 4, 16 and 64 CPUs (Amdahl's law: 1 / (share + (1 - share) /
CPUs))."""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import time

PATTERNS = [
    ("literal, never matches", "ZQXJ-never-there"),
    ("empty, every chunk matches", ""),
    ("three groups, ~25% of lines", r'"(GET|POST|PUT) (\S+) HTTP/1\.[01]" (\d{3})'),
    ("backtracking-heavy", r"(\d+)\.(\d+)\.(\d+)\.(\d+)"),
    ("ERROR (\\w+)", r"ERROR (\w+)"),
    ("user=(\\w+)", r"user=(\w+)"),
    ("caseless literal", r"(?i)accepted PUBLICKEY"),
    ("anchored ^\\d{4}-", r"^\d{4}-"),
    ("(?i)timeout", r"(?i)timeout"),
    ("zzzqqq, never matches", "zzzqqq"),
]
# Rows whose timed reports go to a file.
FILE_ROWS = [("empty, report to a file", "")]
SERIAL_CPUS = (4, 16, 64)


def run(argv, out_path, ok=(0,), rss_path=None):
    """Returns the wall time in seconds and the peak RSS in KiB."""
    # GNU time measures the peak RSS: a child forked from this interpreter
    # would report the interpreter's own.
    rss_path = rss_path or out_path + ".rss"
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        status = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", rss_path]
                                 + argv, stdout=out)
        elapsed = time.perf_counter() - start
    if status not in ok:
        raise SystemExit("%s failed with status %d" % (argv[0], status))
    with open(rss_path) as rss:
        return elapsed, int(rss.read().split()[-1])


def matches(report_path):
    """The report's summary: how many matches in how many lines."""
    with open(report_path, "rb") as report:
        report.seek(max(0, os.path.getsize(report_path) - 200))
        return report.read().decode("latin-1").rstrip("\n").rsplit("\n", 1)[-1]


def split_log(log, parts, folder):
    """Cuts log at line ends into parts files of about equal size."""
    with open(log, "rb") as whole:
        data = whole.read()
    paths, start = [], 0
    for k in range(1, parts + 1):
        # A part ends after the first newline past its share, if there is one.
        end = data.find(b"\n", len(data) * k // parts) + 1 if k < parts else 0
        end = end or len(data)
        paths.append(os.path.join(folder, "part%d.log" % k))
        with open(paths[-1], "wb") as part:
            part.write(data[start:end])
        start = end
    return paths


def run_side_by_side(argvs, out_prefix):
    """Returns the wall time of running all argvs at once, their reports
    going to files named from out_prefix, or to /dev/null without one."""
    outs = [open("%s%d.out" % (out_prefix, k) if out_prefix else os.devnull,
                 "wb") for k in range(len(argvs))]
    start = time.perf_counter()
    children = [subprocess.Popen(argv, stdout=out) for argv, out in zip(argvs, outs)]
    statuses = [child.wait() for child in children]
    elapsed = time.perf_counter() - start
    for out in outs:
        out.close()
    if any(statuses):
        raise SystemExit("logregex failed on a part of the log")
    return elapsed


def write_share(argv, clock, target, folder):
    """The share of one run of argv that its writes take, with the report to
    target: "null", "file" or "pipe"."""
    err_path = os.path.join(folder, "serial.err")
    env = dict(os.environ, LD_PRELOAD=clock)
    with open(err_path, "wb") as err:
        start = time.perf_counter()
        if target == "pipe":
            child = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=err,
                                     env=env)
            reader = subprocess.Popen(["cat"], stdin=child.stdout,
                                      stdout=subprocess.DEVNULL)
            child.stdout.close()
            status = child.wait()
            reader.wait()
        else:
            out_path = (os.devnull if target == "null"
                        else os.path.join(folder, "serial.out"))
            with open(out_path, "wb") as out:
                status = subprocess.call(argv, stdout=out, stderr=err, env=env)
        elapsed = time.perf_counter() - start
    if status != 0:
        raise SystemExit("%s failed with status %d" % (argv[0], status))
    with open(err_path) as err:
        line = [l for l in err if l.startswith("write(): ")][-1]
    return float(line.split()[1]) / elapsed


def speedups(share):
    return "/".join("%.1f" % (1 / (share + (1 - share) / cpus))
                    for cpus in SERIAL_CPUS)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--logregex", required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--library", required=True,
                        help="the PCRE library both were built with")
    parser.add_argument("--log", required=True)
    parser.add_argument("--big-log", help="a log ten times larger, for memory")
    parser.add_argument("--out", required=True, help="folder for the reports")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--before", help="an earlier logregex, timed pinned "
                        "beside the current one")
    parser.add_argument("--floor", required=True,
                        help="the library floor, built with the same library")
    parser.add_argument("--write-clock", help="a library to load into logregex "
                        "that times its writes")
    args = parser.parse_args()

    size_mb = os.path.getsize(args.log) / 1e6
    rg = shutil.which("rg")
    cpus = sorted(os.sched_getaffinity(0))
    parts = split_log(args.log, len(cpus), args.out)
    print("log: %s, %.0f MB, %d runs of each program per pattern, %d CPUs"
          % (args.log, size_mb, args.repeat, len(cpus)))
    print("logregex and the baseline use %s PCRE; grep -aP uses PCRE2 with JIT"
          % args.library)
    print("split: %d pinned logregex processes side by side, one on each part "
          "of the log" % len(cpus))
    print("floors: wc -l; the library floor, pinned; rg -a -c %s\n"
          % ("too" if rg else "not installed"))
    header = ("%-29s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s  %s"
              % ("pattern", "baseline", "lr 1cpu", "lr", "split", "grep -P",
                 "lr/1cpu", "spl/1cpu", "lr/grep", "lr/base", "RSS lr", "same"))
    print(header)
    print("-" * len(header))
    all_same = True
    rows = [(name, pattern, False) for name, pattern in PATTERNS]
    rows += [(name, pattern, True) for name, pattern in FILE_ROWS]
    for name, pattern, to_file in rows:
        commands = {
            "baseline": ([args.baseline, args.log, pattern], (0,)),
            "pinned": (["taskset", "-c", "0", args.logregex, args.log, pattern], (0,)),
            "default": ([args.logregex, args.log, pattern], (0,)),
            # grep exits 1 when no line matches.
            "grep": (["grep", "-aP", pattern, args.log], (0, 1)),
        }
        if args.before:
            commands["before"] = (["taskset", "-c", "0", args.before, args.log,
                                   pattern], (0,))
        # wc -l is timed as each logregex run is: pinned and not.
        commands["wc"] = (["wc", "-l", args.log], (0,))
        commands["wc-pinned"] = (["taskset", "-c", "0", "wc", "-l", args.log],
                                 (0,))
        commands["floor"] = (["taskset", "-c", "0", args.floor, args.log,
                              pattern], (0,))
        if rg:
            # rg exits 1 when no line matches, 2 for a pattern it cannot read.
            commands["rg"] = ([rg, "-a", "-c", pattern, args.log], (0, 1, 2))
        times = {key: [] for key in commands}
        rss = {key: 0 for key in commands}
        outputs = {key: os.path.join(args.out, key + ".out") for key in commands}
        timed_outputs = {key: outputs[key] if to_file else os.devnull
                         for key in commands}
        rss_paths = {key: os.path.join(args.out, key + ".rss")
                     for key in commands}
        # Started through time(1) as the other programs are.
        split = [["/usr/bin/time", "-o", os.devnull, "taskset", "-c", str(cpu),
                  args.logregex, part, pattern] for cpu, part in zip(cpus, parts)]
        times["split"] = []
        # The empty pattern's rows are the noisiest, with the most to write.
        for _ in range(max(args.repeat, 21) if pattern == "" else args.repeat):
            for key, (argv, ok) in commands.items():
                elapsed, peak = run(argv, timed_outputs[key], ok, rss_paths[key])
                times[key].append(elapsed)
                rss[key] = max(rss[key], peak)
            times["split"].append(run_side_by_side(
                split, os.path.join(args.out, "split") if to_file else None))
        compared = ("baseline", "pinned", "default") + (
            ("before",) if args.before else ())
        if not to_file:
            for key in compared:
                run(commands[key][0], outputs[key], commands[key][1],
                    rss_paths[key])
        same = all(filecmp.cmp(outputs[key], outputs["baseline"], shallow=False)
                   for key in compared[1:])
        all_same = all_same and same
        median = {key: statistics.median(values) for key, values in times.items()}
        print("%-29s %7.3fs %7.3fs %7.3fs %7.3fs %7.3fs %8.2f %8.2f %8.2f %8.2f %6.1fMi  %s"
              % (name, median["baseline"], median["pinned"], median["default"],
                 median["split"], median["grep"],
                 median["default"] / median["pinned"],
                 median["split"] / median["pinned"],
                 median["default"] / median["grep"],
                 median["default"] / median["baseline"],
                 rss["default"] / 1024, "yes" if same else "NO"),
              end="")
        if args.before:
            print("  before 1cpu %.3fs, 1cpu/before %.2f, 1cpu/grep %.2f"
                  % (median["before"], median["pinned"] / median["before"],
                     median["pinned"] / median["grep"]), end="")
        print()
        floors = ("%-29s %s; floors: wc -l %.3fs pinned, %.3fs (1cpu/wc %.2f, "
                  "lr/wc %.2f), library %.3fs (1cpu/floor %.2f, lr/floor %.2f)"
                  % ("", matches(outputs["baseline"]), median["wc-pinned"],
                     median["wc"], median["pinned"] / median["wc-pinned"],
                     median["default"] / median["wc"], median["floor"],
                     median["pinned"] / median["floor"],
                     median["default"] / median["floor"]))
        if rg:
            floors += (", rg -a -c %.3fs (lr/rg %.2f)"
                       % (median["rg"], median["default"] / median["rg"]))
        print(floors)
        if args.write_clock:
            pinned = ["taskset", "-c", "0", args.logregex, args.log, pattern]
            shares = {}
            for target in ("null", "file", "pipe"):
                runs = sorted(write_share(pinned, args.write_clock, target,
                                          args.out) for _ in range(3))
                shares[target] = runs[1]
            print("%-29s write(), pinned: %.2f%% to /dev/null, %.1f%% to a "
                  "file, %.1f%% to a pipe; speed-up it leaves on %s CPUs: %s "
                  "to a file, %s to a pipe"
                  % ("", 100 * shares["null"], 100 * shares["file"],
                     100 * shares["pipe"], "/".join(map(str, SERIAL_CPUS)),
                     speedups(shares["file"]), speedups(shares["pipe"])))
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
