#!/usr/bin/env python3
"""krdx.exe serve under 64-bit Wine answers the service's requests from Linux as the Linux
krdx serve does: each request goes to both (each with a native simulator of its own) and
the statuses, the CORS headers and the bodies must agree (the reader's link names its own
simulator's port). Then the event stream, and Ctrl+C (SIGINT, which Wine hands to the
console handler) stops the Windows service cleanly, with no personal data in its log.

Usage: serve_matches_linux.py --sim KRDX_SIM --krdx LINUX_KRDX --exe KRDX_EXE
"""
import argparse
import http.client
import json
import os
import re
import signal
import subprocess
import sys
import tempfile

from winepeers import Sim, read_line, wine_environment, windows_command

ALLOWED = "https://desk.example.org"
NAME = "张示例"
ID_NUMBER = "999999198001010016"

# method, path, body, extra headers
REQUESTS = [
    ("GET", "/api/v1/status", None, {}),
    ("GET", "/api/v1/status", None, {"Origin": ALLOWED}),
    ("GET", "/api/v1/status", None, {"Origin": "https://elsewhere.example"}),
    ("OPTIONS", "/api/v1/identity/read", None,
     {"Origin": ALLOWED, "Access-Control-Request-Method": "POST"}),
    ("POST", "/api/v1/identity/read", b'{"photo": "jpeg"}', {"Origin": ALLOWED}),
    ("POST", "/api/v1/identity/read", b'{"photo": "wlt"}', {}),
    ("POST", "/api/v1/identity/read", b'{"photo": "none"}', {}),
    ("POST", "/api/v1/identity/read", b'{"photo": 7}', {}),
    ("POST", "/api/v1/identity/read", b'{not json', {}),
    ("GET", "/api/v1/identity/number", None, {}),
    ("POST", "/api/v1/card/scan", b"{}", {}),
    ("POST", "/api/v1/beep", b'{"times": 2}', {}),
    ("POST", "/api/v1/beep", b'{"times": 11}', {}),
    ("GET", "/api/v1/beep", None, {}),
    ("GET", "/api/v1/nothing-here", None, {}),
    ("GET", "/", None, {}),
    ("GET", "/app.js", None, {}),
    ("GET", "/api/v1/status", None, {"Host": "evil.example"}),
]
COMPARED_HEADERS = ("Content-Type", "Access-Control-Allow-Origin", "Allow", "Cache-Control")


class Serve:
    def __init__(self, command, sim, log_path, env=None):
        self.sim = sim
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(
            command + ["serve"] + sim.link_arguments() +
            ["--server", sim.server, "--listen", "127.0.0.1:0", "--allow-origin", ALLOWED,
             "--poll-ms", "100"],
            stdout=subprocess.PIPE, stderr=self.log, env=env)
        url = read_line(self.process, timeout=60)
        self.port = int(re.fullmatch(r"http://127\.0\.0\.1:(\d+)/", url).group(1))

    def ask(self, method, path, body, headers):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        sent = dict(headers)
        if body is not None:
            sent["Content-Length"] = str(len(body))
        connection.putrequest(method, path, skip_host="Host" in sent)
        for key, value in sent.items():
            connection.putheader(key, value)
        connection.endheaders(body)
        answer = connection.getresponse()
        text = answer.read()
        connection.close()
        return answer.status, {h: answer.getheader(h) for h in COMPARED_HEADERS}, text

    def stop(self, how):
        self.process.send_signal(how)
        code = self.process.wait(timeout=30)
        self.log.close()
        return code


def comparable(serve, body):
    """The body with what names the simulator's own port or the time taken made alike."""
    try:
        value = json.loads(body)
    except ValueError:
        return body
    if isinstance(value, dict):
        value.pop("elapsed_ms", None)
        reader = value.get("reader")
        if isinstance(reader, dict) and reader.get("link"):
            reader["link"] = reader["link"].replace(serve.sim.reader, "SIM")
    return value


def first_event(serve):
    connection = http.client.HTTPConnection("127.0.0.1", serve.port, timeout=30)
    connection.request("GET", "/api/v1/events")
    answer = connection.getresponse()
    lines = []
    while len(lines) < 2:
        # The stream's raw lines: the chunk sizes of its chunked encoding are left out.
        line = answer.fp.readline().decode().strip()
        if line and not line.startswith(":") and not re.fullmatch("[0-9a-fA-F]+", line):
            lines.append(line)
    connection.close()
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--krdx", required=True)
    parser.add_argument("--exe", required=True)
    args = parser.parse_args()
    work = tempfile.mkdtemp()
    sims = [Sim(args.sim), Sim(args.sim)]
    services = []
    failures = []
    try:
        linux = Serve([args.krdx], sims[0], os.path.join(work, "linux.log"))
        services.append(linux)
        windows = Serve(windows_command(args.exe, []), sims[1], os.path.join(work, "windows.log"),
                        wine_environment())
        services.append(windows)
        # Before any other request: a new stream's first look finds the card.
        events = [first_event(serve) for serve in (linux, windows)]
        if events[0] != events[1]:
            failures.append("the first event: Linux %r, Windows %r" % tuple(events))
        else:
            print("same on both: the first event %s" % events[1])
        for method, path, body, headers in REQUESTS:
            expected = linux.ask(method, path, body, headers)
            got = windows.ask(method, path, body, headers)
            name = "%s %s %s %s" % (method, path, body or b"", headers)
            if (expected[0], expected[1]) != (got[0], got[1]) or \
                    comparable(linux, expected[2]) != comparable(windows, got[2]):
                failures.append("%s: Linux %r, Windows %r" % (name, expected, got))
            else:
                print("same on both: %s -> %d" % (name, got[0]))
        services.remove(windows)
        code = windows.stop(signal.SIGINT)
        with open(os.path.join(work, "windows.log"), encoding="utf-8", errors="replace") as log:
            logged = log.read()
        if code != 0 or "krdx serve: stopping" not in logged:
            failures.append("Ctrl+C: exit %d, log %r" % (code, logged))
        if NAME in logged or ID_NUMBER in logged:
            failures.append("personal data in the Windows service's log")
        print("Ctrl+C stopped krdx.exe serve: exit %d" % code)
    finally:
        for serve in services:
            serve.process.kill()
            serve.process.wait()
        for sim in sims:
            sim.stop()
    for failure in failures:
        print("FAILED " + failure[:2000], file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
