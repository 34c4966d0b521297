#!/usr/bin/env python3
"""scripts/demo.sh on the programs of this build, with its usual ports taken: it must pick
free ones, print them and still read the sample card.

usage: demo_ports.py SOURCE_DIR BUILD_DIR
"""

import os
import socket
import subprocess
import sys
import tempfile

SOURCE, BUILD = sys.argv[1:3]
USUAL_PORTS = (12345, 7100, 18088)


def hold(port):
    """A listener on the port, or None when another program holds it already."""
    listener = socket.socket()
    try:
        listener.bind(("127.0.0.1", port))
    except OSError:
        listener.close()
        return None
    listener.listen(1)
    return listener


def main():
    held = [hold(port) for port in USUAL_PORTS]
    with tempfile.TemporaryDirectory(prefix="krdx-demo-") as out:
        env = dict(os.environ, KRDX_DEMO_PROGRAMS=BUILD, KRDX_DEMO_OUT=out + "/output")
        for name in ("KRDX_DEMO_READER_PORT", "KRDX_DEMO_SERVER_PORT", "KRDX_DEMO_SERVE_PORT"):
            env.pop(name, None)
        demo = subprocess.run([SOURCE + "/scripts/demo.sh"], env=env, capture_output=True,
                              text=True, timeout=120)
        photo = os.path.isfile(out + "/output/photo.jpg")
    for listener in held:
        if listener:
            listener.close()
    text = demo.stdout + demo.stderr
    problems = []
    if demo.returncode != 0:
        problems.append("exit %d" % demo.returncode)
    for part in ("port 12345 is in use: taking a free one (set KRDX_DEMO_READER_PORT",
                 "port 7100 is in use", "port 18088 is in use", "ID number:",
                 "The card reader's page: http://127.0.0.1:"):
        if part not in text:
            problems.append("missing: " + part)
    for port in USUAL_PORTS:
        if "127.0.0.1:%d " % port in demo.stdout or "127.0.0.1:%d\n" % port in demo.stdout:
            problems.append("still on the busy port %d" % port)
    if not photo:
        problems.append("no photo.jpg")
    if problems:
        print("\n".join(problems) + "\n" + text)
        return 1
    print("ok: the demo took free ports\n" + demo.stdout)
    return 0


sys.exit(main())
