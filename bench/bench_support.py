"""Small helpers the benchmarks share: a free loopback port, an HTTP probe,
polling with a deadline, a liveness check and the process table by /proc."""
import os
import socket
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answers_200(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            return s.recv(32).startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def wait_for(predicate, limit, step=0.002):
    """Polls until predicate() gives a true value (returned) or `limit`
    seconds pass (then its last value)."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def alive(pid):
    """True while the process runs (a zombie counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] not in "ZX"


def processes():
    """pid -> (ppid, comm) of every live process (zombies left out)."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        close = stat.rindex(")")
        fields = stat[close + 2:].split()
        if fields[0] in "ZX":
            continue
        table[int(entry)] = (int(fields[1]), stat[stat.index("(") + 1:close])
    return table


def tree(root, table):
    """`root` and its live descendants in `table` (as processes() gives)."""
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        if pid not in table:
            continue
        found.append(pid)
        todo.extend(p for p, (ppid, _) in table.items() if ppid == pid)
    return found
