"""Times a never-matching literal made of the log's own commonest bytes, and
one of bytes the log never holds (both of bytes that stand for themselves in
a pattern), beside wc -l, all pinned to one CPU, on
logs of each kind: the literal search compares first the bytes that the log
itself holds least often, so neither literal should cost much more than
reading the log. Prints the medians in milliseconds and the ratios to wc -l.

  python3 bench/rare_bytes.py --logregex BIN LOG... [--runs 21]"""
import argparse
import collections

from timing import first_cpu, medians


# Bytes that stand for themselves at a pattern's start, as the tool's
# literal search takes them (skip.cc, plain_literal).
PLAIN = set(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
            b" -_=:/,;@%&!'\"<>~#`")


def literals(log):
    """A literal of the log's commonest plain bytes that it never holds, and
    one of plain bytes it never holds at all."""
    with open(log, "rb") as f:
        data = f.read()
    counts = collections.Counter(data[:8 << 20])
    plain = [b for b, _ in counts.most_common() if b in PLAIN and b != 0x20]
    common = bytes(plain[:8])
    for shift in range(8):
        literal = common[shift:] + common[:shift]
        if literal not in data:
            break
    else:
        raise SystemExit("every literal of %r is in %s" % (common, log))
    absent = bytes(b for b in sorted(PLAIN) if b not in counts and b != 0x20)
    return literal.decode(), (absent[:8] or b"ZQXJ-never-there").decode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--logregex", required=True)
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("logs", nargs="+")
    args = parser.parse_args()
    pin = ["taskset", "-c", first_cpu()]
    print("%-28s %-20s %8s %8s %8s %6s %6s" %
          ("log", "common literal", "wc -l", "common", "rare", "ratio", "ratio"))
    for log in args.logs:
        common, rare = literals(log)
        wc, with_common, with_rare = medians(
            [pin + ["wc", "-l", log],
             pin + [args.logregex, log, common],
             pin + [args.logregex, log, rare]], args.runs)
        print("%-28s %-20r %8.1f %8.1f %8.1f %6.2f %6.2f" %
              (log[-28:], common, wc * 1e3, with_common * 1e3, with_rare * 1e3,
               with_common / wc, with_rare / wc))


if __name__ == "__main__":
    main()
