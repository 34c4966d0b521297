#!/usr/bin/env python3
"""Keeps the sample programs shown in docs/api.md equal to the files under samples/.

Each shown file sits between two marker lines:
    <!-- sample: samples/csharp/ReadCards.cs -->
    ...a fenced code block with the file's text...
    <!-- end of sample -->
--update rewrites the blocks from the files; --check (the tests) fails when any differs.
"""

import difflib
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
DOCUMENT = ROOT / "docs" / "api.md"
BLOCK = re.compile(r"(<!-- sample: (?P<path>\S+) -->\n)(?P<body>.*?)(<!-- end of sample -->)",
                   re.DOTALL)
LANGUAGES = {".cs": "csharp", ".java": "java", ".py": "python"}


def fenced(path):
    source = ROOT / path
    text = source.read_text(encoding="utf-8")
    if "```" in text:
        raise SystemExit("%s holds a code fence, which cannot be shown in a block" % path)
    return "```%s\n%s```\n" % (LANGUAGES.get(source.suffix, ""), text)


def rewritten(document):
    return BLOCK.sub(lambda m: m.group(1) + fenced(m.group("path")) + m.group(4), document)


def main(mode):
    document = DOCUMENT.read_text(encoding="utf-8")
    if not BLOCK.search(document):
        raise SystemExit("%s shows no sample file" % DOCUMENT)
    expected = rewritten(document)
    if mode == "--update":
        DOCUMENT.write_text(expected, encoding="utf-8")
        return 0
    if expected == document:
        print("%d sample files shown as they are" % len(BLOCK.findall(document)))
        return 0
    sys.stdout.writelines(difflib.unified_diff(
        document.splitlines(True), expected.splitlines(True), "docs/api.md", "from samples/"))
    print("docs/api.md differs from samples/: run scripts/doc-samples.py --update",
          file=sys.stderr)
    return 1


if __name__ == "__main__":
    if sys.argv[1:] not in (["--check"], ["--update"]):
        raise SystemExit("usage: doc-samples.py --check | --update")
    sys.exit(main(sys.argv[1]))
