"""Writes a deterministic synthetic log: syslog, web-access, key=value and
stack-trace lines in equal shares, a few lines over 4094 bytes, some CRLF line
endings and a few NUL bytes."""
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


def main():
    path, size = sys.argv[1], int(sys.argv[2])
    rng = random.Random(20261216)
    written = 0
    n = 0
    with open(path, "wb") as out:
        lines = []
        while written < size:
            text = line(rng, n)
            if n % 20011 == 7:
                text = text + " payload=" + "x" * rng.randrange(4000, 12000)
            if n % 50021 == 11:
                text = text[:20] + "\0" + text[21:]
            ending = "\r\n" if n % 97 == 0 else "\n"
            data = (text + ending).encode()
            lines.append(data)
            written += len(data)
            n += 1
            if len(lines) == 10000:
                out.write(b"".join(lines))
                lines = []
        out.write(b"".join(lines))


if __name__ == "__main__":
    main()
