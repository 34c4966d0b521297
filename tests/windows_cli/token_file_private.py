#!/usr/bin/env python3
"""krdx.exe serve --token-file under 64-bit Wine takes a token file that only its owner may
read and refuses one that all users may read (Wine gives a file of mode 0644 an access
list that lets Everyone read it, and one of mode 0600 none), as the Linux krdx refuses a
file that group or others may use.

Usage: token_file_private.py --exe KRDX_EXE
"""
import argparse
import os
import subprocess
import sys
import tempfile

from winepeers import read_line, wine_environment, windows_command

TOKEN = "a-token-of-twenty-four-c"


def serve(exe, folder, token_file):
    return subprocess.Popen(
        windows_command(exe, ["serve", "--listen", "127.0.0.1:0", "--poll-ms", "0",
                              "--token-file", token_file]),
        cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        env=wine_environment())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    args = parser.parse_args()
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for name, mode in (("shared.txt", 0o644), ("private.txt", 0o600)):
            path = os.path.join(folder, name)
            with open(path, "w") as file:
                file.write(TOKEN + "\r\n")
            os.chmod(path, mode)

        shared = serve(args.exe, folder, "shared.txt")
        try:
            _, errors = shared.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            shared.kill()
            _, errors = shared.communicate()
        if shared.returncode != 2 or b"may be read by all users" not in errors:
            failures.append("shared token file: exit %d, %r" % (shared.returncode, errors))

        private = serve(args.exe, folder, "private.txt")
        try:
            line = read_line(private, timeout=60)
            if not line.startswith("http://127.0.0.1:"):
                failures.append("private token file: first line %r" % line)
        except RuntimeError as error:
            failures.append("private token file: %s, %r" % (error, private.stderr.read()))
        finally:
            private.kill()
            private.wait()
    for failure in failures:
        print("FAILED " + failure, file=sys.stderr)
    if not failures:
        print("a token file that all users may read is refused; a private one is taken")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
