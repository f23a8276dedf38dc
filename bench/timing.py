"""Times short commands side by side: each round runs every command once, in
turn, so that drift in the machine's speed hits all alike, and the medians
are compared. A command is spawned directly, its output to /dev/null, so
that what is timed is the command and not a shell or a pipe."""
import os
import statistics
import time


def spawn_time(argv):
    """The wall time of one run of argv, in seconds."""
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        actions = [(os.POSIX_SPAWN_DUP2, null, 1)]
        start = time.perf_counter()
        pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)
        _, status = os.waitpid(pid, 0)
        elapsed = time.perf_counter() - start
    finally:
        os.close(null)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("%s exited with %d" % (" ".join(argv), status))
    return elapsed


def medians(argvs, runs):
    """The median wall time of each of argvs, in seconds, over runs rounds."""
    times = [[] for _ in argvs]
    for _ in range(runs):
        for i, argv in enumerate(argvs):
            times[i].append(spawn_time(argv))
    return [statistics.median(t) for t in times]


def first_cpu():
    """The first CPU this process may run on, for a pinned run."""
    return str(min(os.sched_getaffinity(0)))
