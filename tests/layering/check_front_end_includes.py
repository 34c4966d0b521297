#!/usr/bin/env python3
"""Fails when a front end includes another front end's headers.

The front ends (the CLI in tools/krdx, the web service in service/, the PC/SC driver in
pcsc/) build on host/, the public header and the library; the one door between them is
the CLI's serve command, which opens the service through its front headers.
"""
import pathlib
import re
import sys

FRONT_ENDS = {"tools/krdx", "service", "pcsc"}
# The service's front door, which `krdx serve` opens.
ALLOWED = {("tools/krdx", "service/HttpService.h"), ("tools/krdx", "service/ListenAddress.h")}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def owner(path):
    for front in FRONT_ENDS:
        if path == front or path.startswith(front + "/"):
            return front
    return None


def resolve(root, source, included):
    """Where an include lands: beside the includer, from the tree's root, or (a bare name
    on some target's include path) in a front end's folder that holds it."""
    beside = source.parent / included
    if beside.exists():
        return beside.relative_to(root).as_posix()
    if (root / included).exists():
        return included
    for front in sorted(FRONT_ENDS):
        if (root / front / included).exists():
            return f"{front}/{included}"
    return included


def main(root):
    root = pathlib.Path(root)
    faults = []
    for front in sorted(FRONT_ENDS):
        for source in sorted((root / front).rglob("*")):
            if source.suffix not in {".h", ".cpp", ".c"}:
                continue
            here = source.relative_to(root).as_posix()
            for included in INCLUDE.findall(source.read_text(encoding="utf-8")):
                # A bare name is found beside the includer or on the include path: resolve
                # it in the includer's folder first, as the compiler does.
                target = resolve(root, source, included)
                target_owner = owner(target)
                if target_owner and target_owner != front and (front, target) not in ALLOWED:
                    faults.append(f"{here} includes {target} ({target_owner})")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
