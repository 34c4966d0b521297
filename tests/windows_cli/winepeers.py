"""What the krdx.exe tests share: native krdx-sim processes and programs under 64-bit Wine.

The Wine loader and prefix come from the environment (KRDX_WINE, WINEPREFIX); Windows
programs end their lines with CRLF, which the readers here drop.
"""
import os
import subprocess
import time


def wine():
    return os.environ.get("KRDX_WINE", "/usr/lib/wine/wine64")


def wine_environment():
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env["WINELOADER"] = wine()
    return env


def read_line(process, timeout=30):
    """One line of a process's standard output, without its line end."""
    deadline = time.monotonic() + timeout
    line = b""
    os.set_blocking(process.stdout.fileno(), False)
    while time.monotonic() < deadline:
        chunk = process.stdout.read(1)
        if chunk:
            if chunk == b"\n":
                return line.decode().rstrip("\r")
            line += chunk
        elif process.poll() is not None:
            break
        else:
            time.sleep(0.01)
    raise RuntimeError("no line from %s" % " ".join(process.args))


class Sim:
    """krdx-sim with the identity card, its security-module server and a control port."""

    def __init__(self, path, card="id"):
        self.process = subprocess.Popen(
            [path, "--port", "0", "--card", card, "--server-port", "0", "--control-port", "0"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.reader = read_line(self.process)
        self.server = read_line(self.process)
        self.control = read_line(self.process).split(" ", 1)[1]

    def link_arguments(self):
        host, port = self.reader.rsplit(":", 1)
        return ["--port", host, "--vid", port, "--link-timeout", "1"]

    def stop(self):
        self.process.kill()
        self.process.wait()


def windows_command(exe, arguments):
    return [wine(), exe] + arguments
