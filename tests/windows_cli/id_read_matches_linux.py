#!/usr/bin/env python3
"""krdx.exe id-read --json under 64-bit Wine against the native simulator gives the Linux
krdx's JSON and the same photo.jpg, photo.wlt and text.bin; so do info and id-number, and
a failed read's JSON (no server listening) is the Linux one too. Then the Windows doctor.

Usage: id_read_matches_linux.py --sim KRDX_SIM --krdx LINUX_KRDX --exe KRDX_EXE
"""
import argparse
import filecmp
import os
import socket
import subprocess
import sys
import tempfile

from winepeers import Sim, wine_environment, windows_command


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(command, folder, env=None):
    done = subprocess.run(command, cwd=folder, capture_output=True, env=env, timeout=120)
    return done.returncode, done.stdout.replace(b"\r\n", b"\n").decode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--krdx", required=True)
    parser.add_argument("--exe", required=True)
    args = parser.parse_args()
    args.krdx, args.exe = os.path.abspath(args.krdx), os.path.abspath(args.exe)
    sim = Sim(args.sim)
    failures = []
    try:
        link = sim.link_arguments()
        cases = [
            ("id-read", ["id-read", "--server", sim.server, "--json", "--out", "out"] + link),
            ("id-read, no server", ["id-read", "--server", "127.0.0.1:%d" % free_port(), "--json",
                                    "--timeout", "1", "--out", "out"] + link),
            ("info", ["info"] + link),
            ("id-number", ["id-number"] + link),
            ("errors --json", ["errors", "--json"]),
        ]
        for name, arguments in cases:
            with tempfile.TemporaryDirectory() as linux, tempfile.TemporaryDirectory() as windows:
                expected = run([args.krdx] + arguments, linux)
                got = run(windows_command(args.exe, arguments), windows, wine_environment())
                if got != expected:
                    failures.append("%s: Linux %r, Windows %r" % (name, expected, got))
                    continue
                for file in ("photo.jpg", "photo.wlt", "text.bin"):
                    there = [os.path.join(d, "out", file) for d in (linux, windows)]
                    if os.path.exists(there[0]) != os.path.exists(there[1]) or (
                            os.path.exists(there[0]) and not filecmp.cmp(*there, shallow=False)):
                        failures.append("%s: %s differs" % (name, file))
                print("same on both: %s (exit %d)" % (name, expected[0]))
        # doctor is the Windows one: the reader on TCP, the COM ports Windows lists
        # (SERIALCOMM), the server asked its status question; USB finds no reader under Wine.
        with tempfile.TemporaryDirectory() as windows:
            code, out = run(windows_command(args.exe, ["doctor", "--found-is-ok", "--server",
                                                        sim.server] + link[:4]),
                            windows, wine_environment())
        # The reads before have unlocked the server's module, or not.
        expected_lines = ["ok    TCP: TCP reader %s answers" % sim.reader,
                          "ok    server: security-module server %s answers the status question"
                          % sim.server,
                          "-     USB: no HID device with the reader's ids VID_051A&PID_511B"]
        missing = [line for line in expected_lines
                   if not any(got.startswith(line) for got in out.splitlines())]
        if code != 0 or missing or "serial: " not in out:
            failures.append("doctor: exit %d, missing %r in %r" % (code, missing, out))
        else:
            print("Windows doctor: TCP reader, COM ports, server and USB checked")
    finally:
        sim.stop()
    for failure in failures:
        print("FAILED " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
