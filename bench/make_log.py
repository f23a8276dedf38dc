"""Writes a deterministic synthetic log of one of three kinds:

services: syslog, web-access, key=value and stack-trace lines in equal shares,
  a few lines over 4094 bytes, some CRLF line endings and a few NUL bytes;
app: one service's own log, where a word a user looks for is rare: levels
  (ERROR on 5% of lines), a timeout in some case on a fifth of the lines,
  user= on 1%, and a payload that makes 0.3% of the lines 4100 to 12000 bytes
  long.
mixed: a host's log of mixed formats with uneven line lengths: syslog,
  access-log, key=value and stack-trace lines padded to lengths from a few
  bytes to 4094 with a long tail (a median near 100 bytes), ERROR on 3% of
  the lines, and 0.3% of the lines 4100 to 25000 bytes long, which hold
  about a quarter of the bytes.
fields: an exporter's log of fields separated by |, as health and billing
  services write them: record ids, step names such as Step_Q, codes with #,
  * and capitals such as J and K, ERROR on 2% of the lines; | is about one
  byte in eight, # and * one in a hundred and in thirty.

Usage: make_log.py PATH SIZE [services|app|mixed|fields]"""
import random
import sys

USERS = ["alice", "bob", "carol", "dave", "erin", "frank"]
PATHS = ["/api/v1/orders", "/api/v1/users", "/static/app.js", "/health",
         "/login", "/api/v2/search"]
METHODS = ["GET", "GET", "GET", "POST", "PUT", "DELETE"]
CLASSES = ["OrderService", "UserRepository", "HttpHandler", "CacheLoader"]


def ip(rng):
    return "%d.%d.%d.%d" % (10, rng.randrange(256), rng.randrange(256),
                            rng.randrange(1, 255))


def line(rng, n):
    kind = n % 4
    t = "%02d:%02d:%02d" % (n // 3600000 % 24, n // 60000 % 60, n // 1000 % 60)
    if kind == 0:
        return ("Dec 16 %s host-%d sshd[%d]: Accepted publickey for %s from %s "
                "port %d ssh2" % (t, rng.randrange(40), rng.randrange(1, 65535),
                                  rng.choice(USERS), ip(rng),
                                  rng.randrange(1024, 65535)))
    if kind == 1:
        return ('%s - - [16/Dec/2026:%s +0000] "%s %s/%d HTTP/1.1" %d %d "-" '
                '"curl/8.%d"' % (ip(rng), t, rng.choice(METHODS),
                                 rng.choice(PATHS), rng.randrange(100000),
                                 rng.choice([200, 200, 200, 404, 500]),
                                 rng.randrange(100, 90000), rng.randrange(10)))
    if kind == 2:
        return ('ts=2026-12-16T%sZ level=%s msg="request done" duration_ms=%d '
                'user=%s status=%d' % (t, rng.choice(["info", "warn", "error"]),
                                       rng.randrange(5000), rng.choice(USERS),
                                       rng.choice([200, 201, 404, 503])))
    cls = rng.choice(CLASSES)
    return "    at com.example.service.%s.process(%s.java:%d)" % (
        cls, cls, rng.randrange(1, 2000))


LEVELS = ["INFO"] * 70 + ["DEBUG"] * 15 + ["WARN"] * 10 + ["ERROR"] * 5
MESSAGES = ["request handled", "cache refreshed", "connection opened",
            "job finished", "health check ok", "queue drained",
            "session closed"]
TIMEOUTS = ["upstream Timeout after 30s", "read timeout on socket",
            "lock TIMEOUT, retrying"]
PAYLOAD = "abcdefABCDEF0123456789+/"


def app_line(rng, n):
    message = (rng.choice(TIMEOUTS) if rng.random() < 0.194
               else rng.choice(MESSAGES))
    text = ("2026-12-16T%02d:%02d:%02d.%03dZ [worker-%d] %-5s %s "
            "path=/api/v%d/items/%d status=%d duration_ms=%d"
            % (n // 36000 % 24, n // 600 % 60, n // 10 % 60, n % 1000,
               rng.randrange(16), rng.choice(LEVELS), message,
               rng.randrange(1, 3), rng.randrange(100000),
               rng.choice([200, 200, 404, 500]), rng.randrange(5000)))
    if rng.random() < 0.01:
        text += " user=" + rng.choice(USERS)
    if rng.random() < 0.003:
        text += " payload=" + "".join(
            rng.choice(PAYLOAD) for _ in range(rng.randrange(4100, 12000)))
    return text + "\n"


def services_line(rng, n):
    text = line(rng, n)
    if n % 20011 == 7:
        text = text + " payload=" + "x" * rng.randrange(4000, 12000)
    if n % 50021 == 11:
        text = text[:20] + "\0" + text[21:]
    return text + ("\r\n" if n % 97 == 0 else "\n")


def mixed_line(rng, n):
    text = line(rng, rng.randrange(1 << 30))
    if rng.random() < 0.03:
        text = text[:16] + " ERROR " + rng.choice(MESSAGES) + text[16:]
    if rng.random() < 0.003:
        wanted = rng.randrange(4100, 25000)
    else:
        wanted = min(4094, int(rng.lognormvariate(4.55, 0.45)) +
                     (int(rng.paretovariate(1.2) * 40) if rng.random() < 0.05 else 0))
    if len(text) > wanted:
        text = text[:max(1, wanted - 1)]
    else:
        text += " " + "".join(rng.choice(PAYLOAD) for _ in range(wanted - len(text) - 2))
    return text[:max(1, wanted - 1)] + "\n"


STEPS = ["Step_A", "Step_B", "Step_J", "Step_K", "Step_X"]
CODES = ["#J12*", "#K7*", "#JK*44", "#Q*", "K#9"]


def fields_line(rng, n):
    fields = [
        "2026-12-16 %02d:%02d:%02d.%03d" % (n // 360000 % 24, n // 6000 % 60,
                                            n // 100 % 60, n % 1000),
        "ERROR" if rng.random() < 0.02 else rng.choice(["INFO", "INFO", "WARN"]),
        "svc-%s" % rng.choice(["claims", "billing", "intake", "pharmacy"]),
        "%08d" % rng.randrange(30000000, 30010000),
        rng.choice(STEPS),
        rng.choice(CODES),
        "JK-%04d" % rng.randrange(10000),
        rng.choice(USERS),
        "%d" % rng.randrange(100000),
        "*" * rng.randrange(1, 4),
        rng.choice(["ok", "done", "retry", "queued"]),
    ]
    return "|".join(fields) + "|\n"


def main():
    path, size = sys.argv[1], int(sys.argv[2])
    kind = sys.argv[3] if len(sys.argv) > 3 else "services"
    make_line = {"services": services_line, "app": app_line,
                 "mixed": mixed_line, "fields": fields_line}[kind]
    rng = random.Random(20261216)
    written = 0
    n = 0
    with open(path, "wb") as out:
        lines = []
        while written < size:
            data = make_line(rng, n).encode()
            lines.append(data)
            written += len(data)
            n += 1
            if len(lines) == 10000:
                out.write(b"".join(lines))
                lines = []
        out.write(b"".join(lines))


if __name__ == "__main__":
    main()
