#!/usr/bin/env python3
"""Runs the examples of README.md, docs/api.md and the Python binding's README as they are
written, against the simulator: the by-hand demo, the minimal C programs and the Python
examples. What is changed: the build folder's path, the ports (free ones picked now in place
of 12345 and 7100, so that parallel runs do not meet) and the folder the examples run in
(a scratch one, so that nothing lands in the source tree).

usage: check_examples.py SOURCE_DIR BUILD_DIR C_COMPILER
"""

import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

SOURCE, BUILD, CC = sys.argv[1:4]
READER_PORT_IN_DOCS, SERVER_PORT_IN_DOCS = "12345", "7100"
failures = []


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return str(probe.getsockname()[1])


PORTS = {READER_PORT_IN_DOCS: free_port(), SERVER_PORT_IN_DOCS: free_port()}


def localize(text):
    """The example as it runs here: this build, this source tree, today's free ports."""
    text = re.sub(r"(?<![\w/.-])build/", BUILD + "/", text)
    text = re.sub(r"(?<![\w/.-])bindings/", SOURCE + "/bindings/", text)
    for written, port in PORTS.items():
        text = re.sub(r"\b%s\b" % written, port, text)
    # The reader's default TCP port is written nowhere: name the free one.
    return re.sub(r"--port 127\.0\.0\.1(?! --vid)", "--port 127.0.0.1 --vid " + PORTS["12345"],
                  text)


def blocks(path, language, after_heading):
    """(text before, code) of each fenced block of the language below the heading."""
    with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
        text = f.read()
    start = text.find(after_heading)
    if start < 0:
        return []
    section = text[start:]
    found = []
    for match in re.finditer(r"```%s\n(.*?)```" % re.escape(language), section, re.S):
        found.append((section[:match.start()], match.group(1)))
    return found


def simulator_arguments(text):
    """The last krdx-sim command line in text, without the program and a trailing '&'."""
    lines = re.findall(r"krdx-sim ([^`&>\n]*)", text)
    if not lines:
        raise AssertionError("no krdx-sim command near the example")
    return localize(lines[-1]).split()


class Simulator:
    def __init__(self, arguments):
        self.process = subprocess.Popen([BUILD + "/sim/krdx-sim", *arguments],
                                        stdout=subprocess.PIPE, text=True)
        # One HOST:PORT line per link once it listens.
        for _ in range(2 if "--server-port" in arguments else 1):
            if not self.process.stdout.readline():
                raise AssertionError("krdx-sim did not start: %s" % arguments)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()


def run(name, command, workdir, expect, env=None):
    """Runs command in its own process group (the examples start background jobs)."""
    process = subprocess.Popen(command, cwd=workdir, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, env=env,
                               start_new_session=True)
    try:
        out, _ = process.communicate(timeout=120)
    finally:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    missing = [e for e in expect if e not in out]
    if process.returncode != 0 or missing:
        failures.append("%s: exit %s, missing %s\n%s" % (name, process.returncode, missing, out))
    else:
        print("ok: %s" % name)
    return out


def c_program(name, code, sim_args, workdir, expect):
    source = os.path.join(workdir, name.replace(" ", "_") + ".c")
    with open(source, "w", encoding="utf-8") as f:
        f.write(localize(code))
    program = source[:-2]
    subprocess.run([CC, "-Wall", "-Wextra", "-Werror", source, "-o", program,
                    "-I" + SOURCE + "/include", "-L" + BUILD, "-lkrdxReadCardDriver",
                    "-Wl,-rpath," + BUILD], check=True)
    sim = Simulator(sim_args)
    try:
        run(name, [program], workdir, expect)
    finally:
        sim.stop()


def python_environment():
    env = dict(os.environ, PYTHONPATH=SOURCE + "/bindings/python", PYTHONDONTWRITEBYTECODE="1",
               KRDX_LIBRARY=BUILD + "/libkrdxReadCardDriver.so")
    return env


def main():
    with tempfile.TemporaryDirectory(prefix="krdx-docs-") as workdir:
        demo = blocks("README.md", "sh", "## The demo by hand")[0][1]
        commands = [line for line in demo.splitlines() if not line.startswith("cmake ")]
        run("README demo by hand", ["bash", "-e", "-c", localize("\n".join(commands))], workdir,
            ["device number:", "ID number:", "photo.jpg"])
        if not os.path.isfile(os.path.join(workdir, "demo-output", "photo.jpg")):
            failures.append("README demo by hand: no demo-output/photo.jpg")

        readme_c = blocks("README.md", "c", "## A minimal host program")[0][1]
        c_program("README minimal host program", readme_c, simulator_arguments(demo), workdir,
                  ["UID "])

        before, api_c = blocks("docs/api.md", "c", "## Minimal C example")[0]
        c_program("api.md minimal C example", api_c, simulator_arguments(before), workdir,
                  ["reader R", "identity read, photo"])

        for before, code in blocks("docs/api.md", "python", "### Python"):
            with open(os.path.join(workdir, "api_example.py"), "w", encoding="utf-8") as f:
                f.write(localize(code))
            sim = Simulator(simulator_arguments(before))
            try:
                out = run("api.md Python example", [sys.executable, "api_example.py"], workdir,
                          ["R"], python_environment())
                if "TIEC_" in out:
                    failures.append("api.md Python example: the identity read failed\n" + out)
            finally:
                sim.stop()

        # The binding's README: its Python lines saved as example.py, run by its shell lines.
        python_lines = blocks("bindings/python/README.md", "python", "# Python binding")[0][1]
        with open(os.path.join(workdir, "example.py"), "w", encoding="utf-8") as f:
            f.write(localize(python_lines))
        shell = blocks("bindings/python/README.md", "sh", "# Python binding")[0][1]
        run("Python binding README", ["bash", "-e", "-c", localize(shell)], workdir,
            ["R", "999999"])

    for failure in failures:
        print("FAILED " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
