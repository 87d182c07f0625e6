# Abusive web clients for the service's tests, each bound to a source
# address of the loopback network (all of 127.0.0.0/8), so the service sees
# them as one address and an honest client on another:
#
#   idle PORT SOURCE COUNT SECONDS     COUNT connections that send nothing;
#                                      "ready" once opened, then after
#                                      SECONDS "open K": how many the
#                                      service still holds open
#   trickle PORT SOURCE SECONDS        one anonymous keep-alive connection
#                                      asking for /app.css every second
#   slowhead PORT SOURCE SECONDS       one request head sent a byte a
#                                      quarter second
#                                      (both print "closed after S" when the
#                                      service closes, or "open after S")
#   sequential PORT SOURCE COUNT WORKERS
#                                      COUNT connections, WORKERS at a time
#                                      each one after another, one request
#                                      each: "ok N" answered 200
#   sockets PORT SOURCE COUNT COOKIE CHANNEL
#                                      COUNT live WebSockets of one session,
#                                      all held: "status N" per status
#   watch PORT COOKIE CHANNEL SECONDS  one live multipart stream: "first"
#                                      at its first picture, then "ended
#                                      after S" or "open after S"
#   burst PORT SOURCE COUNT form|basic USER PASSWORD
#                                      COUNT connections opened first, then
#                                      the same log-in sent on all at once:
#                                      each answer's status, one a line
#   exports PORT COOKIE PATH COUNT SECONDS
#                                      COUNT downloads at once, read no
#                                      further than their status: "status N"
#                                      per status, "holding", and after
#                                      SECONDS "done"
import base64
import resource
import socket
import urllib.parse
import sys
import time


def raise_file_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def connect(port, source):
    connection = socket.socket()
    connection.bind((source, 0))
    connection.connect(("127.0.0.1", port))
    return connection


def say(text):
    print(text, flush=True)


def closed_by_peer(connection):
    timeout = connection.gettimeout()
    connection.setblocking(False)
    try:
        return connection.recv(1, socket.MSG_PEEK) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True
    finally:
        connection.settimeout(timeout)


def read_head(connection, timeout=30):
    connection.settimeout(timeout)
    answer = b""
    try:
        while b"\r\n\r\n" not in answer:
            chunk = connection.recv(4096)
            if not chunk:
                break
            answer += chunk
    except OSError:
        pass
    return answer


def status_of(answer):
    return int(answer.split(b" ")[1]) if answer.startswith(b"HTTP/") else 0


def idle(port, source, count, seconds):
    raise_file_limit()
    connections = [connect(port, source) for _ in range(count)]
    say("ready")
    time.sleep(seconds)
    say("open %d" % sum(not closed_by_peer(c) for c in connections))


def held_until_closed(connection, seconds, step):
    started = time.monotonic()
    steps = 0
    while time.monotonic() - started < seconds:
        if closed_by_peer(connection):
            break
        try:
            step()
        except (OSError, StopIteration):
            break
        steps += 1
    else:
        return "open after %.1f (steps %d)" % (seconds, steps)
    return "closed after %.1f (steps %d)" % (time.monotonic() - started, steps)


def trickle(port, source, seconds):
    connection = connect(port, source)
    request = b"GET /app.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"

    def step():
        connection.sendall(request)
        connection.settimeout(5)
        got = b""
        # The whole answer, so the next request starts clean.
        while b"\r\n\r\n" not in got:
            chunk = connection.recv(65536)
            if not chunk:
                raise OSError("closed")
            got += chunk
        head, body = got.split(b"\r\n\r\n", 1)
        length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0].split(b":")[1])
        while len(body) < length:
            chunk = connection.recv(65536)
            if not chunk:
                raise OSError("closed")
            body += chunk
        time.sleep(1)

    say("ready")
    say(held_until_closed(connection, seconds, step))


def slowhead(port, source, seconds):
    connection = connect(port, source)
    head = iter(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + b"X-Slow: " + b"a" * 10000)

    def step():
        connection.sendall(bytes([next(head)]))
        time.sleep(0.25)

    say("ready")
    say(held_until_closed(connection, seconds, step))


def sequential(port, source, count, workers):
    import threading
    ok = [0] * workers

    def work(index):
        for _ in range(count // workers):
            try:
                connection = connect(port, source)
                connection.sendall(b"GET /app.css HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
                if status_of(read_head(connection)) == 200:
                    ok[index] += 1
                connection.close()
            except OSError:
                pass

    threads = [threading.Thread(target=work, args=(i,)) for i in range(workers)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    say("ok %d" % sum(ok))


def sockets(port, source, count, cookie, channel):
    raise_file_limit()
    request = ("GET /api/channels/%s/live HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nCookie: %s\r\n"
               "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n" % (channel, port, cookie)).encode()
    # One after another, each held open: a logged-in user's connections.
    connections = []
    statuses = {}
    for _ in range(count):
        connection = connect(port, source)
        connection.sendall(request)
        status = status_of(read_head(connection))
        statuses[status] = statuses.get(status, 0) + 1
        connections.append(connection)
    for status, number in sorted(statuses.items()):
        say("status %d %d" % (status, number))
    say("holding")
    time.sleep(5)


def watch(port, cookie, channel, seconds):
    connection = connect(port, "127.0.0.1")
    connection.sendall(("GET /api/channels/%s/live HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nCookie: %s\r\n\r\n"
                        % (channel, port, cookie)).encode())
    connection.settimeout(30)
    got = b""
    while b"image/jpeg" not in got:
        chunk = connection.recv(65536)
        if not chunk:
            say("no picture: %r" % got[:200])
            return
        got += chunk
    say("first")
    started = time.monotonic()
    connection.settimeout(1)
    while time.monotonic() - started < seconds:
        try:
            if not connection.recv(65536):
                say("ended after %.1f" % (time.monotonic() - started))
                return
        except socket.timeout:
            pass
        except OSError:
            say("ended after %.1f" % (time.monotonic() - started))
            return
    say("open after %.1f" % seconds)


def burst(port, source, count, kind, user, password):
    host = "127.0.0.1:%d" % port
    if kind == "form":
        body = urllib.parse.urlencode({"user": user, "password": password})
        request = ("POST /api/login HTTP/1.1\r\nHost: %s\r\nOrigin: http://%s\r\n"
                   "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n"
                   "Connection: close\r\n\r\n%s" % (host, host, len(body), body))
    else:
        token = base64.b64encode((user + ":" + password).encode()).decode()
        request = ("GET /api/me HTTP/1.1\r\nHost: %s\r\nAuthorization: Basic %s\r\n"
                   "Connection: close\r\n\r\n" % (host, token))
    connections = [connect(port, source) for _ in range(count)]
    for connection in connections:
        try:
            connection.sendall(request.encode())
        except OSError:
            pass  # closed at the door: its answer reads as 0
    for connection in connections:
        say(status_of(read_head(connection, 120)))
        connection.close()


def exports(port, cookie, path, count, seconds):
    request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nCookie: %s\r\n\r\n" % (path, port, cookie)).encode()
    connections = []
    for _ in range(count):
        connection = connect(port, "127.0.0.1")
        # A slow reader: the smallest receive buffer, nothing read after the head.
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        connection.sendall(request)
        connections.append(connection)
    statuses = {}
    for connection in connections:
        connection.settimeout(30)
        try:
            status = status_of(connection.recv(64))
        except OSError:
            status = 0
        statuses[status] = statuses.get(status, 0) + 1
    for status, number in sorted(statuses.items()):
        say("status %d %d" % (status, number))
    say("holding")
    time.sleep(seconds)
    say("done")


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    if command == "idle":
        idle(int(args[0]), args[1], int(args[2]), float(args[3]))
    elif command == "trickle":
        trickle(int(args[0]), args[1], float(args[2]))
    elif command == "slowhead":
        slowhead(int(args[0]), args[1], float(args[2]))
    elif command == "sequential":
        sequential(int(args[0]), args[1], int(args[2]), int(args[3]))
    elif command == "sockets":
        sockets(int(args[0]), args[1], int(args[2]), args[3], args[4])
    elif command == "watch":
        watch(int(args[0]), args[1], args[2], float(args[3]))
    elif command == "burst":
        burst(int(args[0]), args[1], int(args[2]), args[3], args[4], args[5])
    elif command == "exports":
        exports(int(args[0]), args[1], args[2], int(args[3]), float(args[4]))
    else:
        sys.exit("unknown command " + command)
