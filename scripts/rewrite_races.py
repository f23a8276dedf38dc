"""What the race scripts share: a log whose lines carry a version at both
ends, writers that rewrite it while logregex reads it, and the check of the
report.

A line is "L%08d V xxx...xV\n", 4,096 bytes, with the version V at its head
and as the last chunk of its tail. Versions run through 62 characters and
then wrap; a step back by more than half of them is taken as a wrap.
"""
import mmap
import os
import re
import subprocess
import time

LINES, WIDTH = 1024, 4096
VERSIONS = b"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
PATTERN = r"^L(\d+) ([0-9A-Za-z])|^([0-9A-Za-z])$"
AN_HOUR = 3600


def line(number, version):
    head = b"L%08d %c " % (number, version)
    return head + b"x" * (WIDTH - len(head) - 2) + bytes([version]) + b"\n"


def write_log(path, version=VERSIONS[0]):
    with open(path, "wb") as log:
        log.write(b"".join(line(n, version) for n in range(LINES)))


def date_back(path):
    then = time.time() - AN_HOUR
    os.utime(path, (then, then))


def later(version):
    return VERSIONS[(VERSIONS.index(version) + 1) % len(VERSIONS)]


def start_writer(rewrite, go):
    """Forks a writer that waits for a byte on go, then runs rewrite() until
    it is killed."""
    pid = os.fork()
    if pid:
        return pid
    try:
        os.read(go, 1)
        rewrite()
    finally:
        os._exit(0)


def pwrite_rounds(path):
    """Rewrites the log back to front with pwrite, a line at a time, round
    after round."""
    fd = os.open(path, os.O_WRONLY)
    version = later(VERSIONS[0])
    while True:
        for number in reversed(range(LINES)):
            os.pwrite(fd, line(number, version), number * WIDTH)
        version = later(version)


def mapped(path):
    """The log mapped shared, every page faulted for writing once: stores
    from then on change none of the file's times."""
    fd = os.open(path, os.O_RDWR)
    view = mmap.mmap(fd, 0, mmap.MAP_SHARED)
    for page in range(0, len(view), mmap.PAGESIZE):
        view[page] = view[page]
    return view


def mapped_rounds(view):
    """Rewrites the mapped log back to front, a line at a time, round after
    round."""
    version = later(VERSIONS[0])
    while True:
        for number in reversed(range(LINES)):
            view[number * WIDTH:(number + 1) * WIDTH] = line(number, version)
        version = later(version)


def run_tool(binary, path, pattern, pinned):
    command = [binary, path, pattern]
    if pinned:
        command = ["taskset", "-c", "0"] + command
    return subprocess.Popen(command, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def stop(pid):
    os.kill(pid, 9)
    os.waitpid(pid, 0)


def went_back(seen):
    """The first step from a later version to an earlier one, or None."""
    for i in range(1, len(seen)):
        back = (VERSIONS.index(seen[i - 1]) - VERSIONS.index(seen[i])) % len(VERSIONS)
        if 0 < back <= len(VERSIONS) // 2:
            return i
    return None


def order_fault(report):
    """Checks the versions along a report of PATTERN: the heads of lines
    against each other, and their tails against each other. A page copied
    while it is rewritten can tear, for any reader, so that one line's head
    is newer than its tail; a reader going front to back never sees an
    earlier head, or an earlier tail, after a later one."""
    heads, tails = [], []
    for match in re.finditer(rb"^Substring (\d) is '([0-9A-Za-z])'$", report, re.M):
        (heads if match.group(1) == b"2" else tails).append(match.group(2)[0])
    for name, seen in (("head", heads), ("tail", tails)):
        at = went_back(seen)
        if at is not None:
            return "%s version %c after %c, at the %d-th %s" % (
                name, seen[at], seen[at - 1], at, name)
    if not heads or len(heads) != len(tails):
        return "%d heads and %d tails" % (len(heads), len(tails))
    return None


def changed(report):
    return len(set(re.findall(rb"^Substring \d is '(.)'$", report, re.M))) > 1
