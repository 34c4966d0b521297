#!/usr/bin/env python3
"""Writes an identity file for `krdx-sim --identity FILE` from a JSON description of a card.

usage: scripts/make-identity.py CARD.json OUT [--photo PHOTO.wlt] [--fifth-file FILE]

CARD.json holds one object with the card's fields under the names `krdx id-read --json`
gives them, all texts (missing ones are left blank; what id-read adds, such as "sex" or
"jpeg_length", is ignored, so that its output may be edited into a new card):

  {"card_type": "resident", "name": "张三", "sex_code": "1", "nation_code": "01",
   "birth_date": "19900101", "address": "...", "id_number": "...",
   "issuing_authority": "...", "valid_from": "20200101", "valid_to": "20400101"}

card_type: "resident" (the default), "hk_macao_taiwan" (letter J) or "foreign_permanent"
(letter I), each with the fields of its layout (see LAYOUTS below). "photo" and "fifth_file"
may name files too, relative to the JSON file. The photo is a 1024-byte WLT file
(`krdx wlt encode picture.png photo.wlt` makes one); without one the sample card's portrait
is used. The fifth file (1024 bytes) is optional.

OUT receives the 256-byte text record (UCS-2 little-endian, each field padded with spaces to
its width), the photo and the fifth file, as krdx-sim reads them.
"""

import argparse
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE_PHOTO_SOURCE = os.path.join(HERE, "..", "sim", "identity", "SamplePhoto.cpp")

# (field, width in characters) in record order; None: reserved, left blank; a one-letter
# string in quotes: the card-type letter at character 124.
LAYOUTS = {
    "resident": [("name", 15), ("sex_code", 1), ("nation_code", 2), ("birth_date", 8),
                 ("address", 35), ("id_number", 18), ("issuing_authority", 15),
                 ("valid_from", 8), ("valid_to", 8), (None, 18)],
    "hk_macao_taiwan": [("name", 15), ("sex_code", 1), (None, 2), ("birth_date", 8),
                        ("address", 35), ("id_number", 18), ("issuing_authority", 15),
                        ("valid_from", 8), ("valid_to", 8), ("pass_number", 9),
                        ("issue_count", 2), (None, 3), ("'J'", 1), (None, 3)],
    "foreign_permanent": [("english_name", 60), ("sex_code", 1), ("permit_number", 15),
                          ("nationality_code", 3), ("chinese_name", 15), ("valid_from", 8),
                          ("valid_to", 8), ("birth_date", 8), ("card_version", 2),
                          ("authority_code", 4), ("'I'", 1), (None, 3)],
}
TEXT_SIZE, PHOTO_SIZE, FIFTH_FILE_SIZE = 256, 1024, 1024
# What `krdx id-read --json` adds to the card's own fields; taken and left aside, so that its
# output may serve as a starting point.
DERIVED = {"ok", "sex", "nation", "nationality", "nationality_en", "card_type_code",
           "id_number_valid", "expired", "jpeg_length", "photo_jpg", "photo_wlt", "text_bin"}


class CardError(Exception):
    pass


def text_record(card):
    card_type = card.get("card_type", "resident")
    if card_type not in LAYOUTS:
        raise CardError("card_type is one of %s, not %r" % (", ".join(LAYOUTS), card_type))
    layout = LAYOUTS[card_type]
    known = {name for name, _ in layout if name} | {"card_type", "photo", "fifth_file"} | DERIVED
    unknown = sorted(set(card) - known)
    if unknown:
        raise CardError("%s: no such field on a %s card (its fields: %s)" % (
            ", ".join(unknown), card_type,
            ", ".join(n for n, _ in layout if n and not n.startswith("'"))))
    record = b""
    for name, width in layout:
        if name is None:
            text = ""
        elif name.startswith("'"):
            text = name[1]
        else:
            text = card.get(name, "")
            if not isinstance(text, str):
                raise CardError("%s must be a text, not %r" % (name, text))
        if len(text) > width:
            raise CardError("%s holds at most %d characters: %r" % (name, width, text))
        if any(ord(c) > 0xFFFF for c in text):
            raise CardError("%s: the card holds UCS-2 characters only: %r" % (name, text))
        record += text.ljust(width).encode("utf-16-le")
    assert len(record) == TEXT_SIZE
    return record


def sample_photo():
    """The sample card's portrait, from the simulator's source, where it is kept as bytes."""
    with open(SAMPLE_PHOTO_SOURCE, encoding="utf-8") as f:
        body = f.read().split("kPhoto = {", 1)[1].split("};", 1)[0]
    photo = bytes(int(b, 16) for b in re.findall(r"0x([0-9A-Fa-f]{2})", body))
    if len(photo) != PHOTO_SIZE:
        raise CardError("the sample portrait in %s is not %d bytes" % (SAMPLE_PHOTO_SOURCE,
                                                                      PHOTO_SIZE))
    return photo


def read_exactly(path, size, what):
    with open(path, "rb") as f:
        data = f.read(size + 1)
    if len(data) != size:
        raise CardError("%s %s holds %d bytes, not %d" % (what, path, len(data), size))
    return data


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("card", help="the card's fields as a JSON object")
    parser.add_argument("out", help="the identity file to write")
    parser.add_argument("--photo", help="a 1024-byte WLT photo (default: the sample portrait)")
    parser.add_argument("--fifth-file", help="1024 bytes for the card's fifth file")
    args = parser.parse_args()
    try:
        with open(args.card, encoding="utf-8") as f:
            card = json.load(f)
        if not isinstance(card, dict):
            raise CardError("%s holds no JSON object" % args.card)
        base = os.path.dirname(os.path.abspath(args.card))
        photo_path = args.photo or (card.get("photo") and os.path.join(base, card["photo"]))
        fifth_path = args.fifth_file or (card.get("fifth_file") and
                                         os.path.join(base, card["fifth_file"]))
        data = text_record(card)
        data += read_exactly(photo_path, PHOTO_SIZE, "the photo") if photo_path else sample_photo()
        if fifth_path:
            data += read_exactly(fifth_path, FIFTH_FILE_SIZE, "the fifth file")
    except (CardError, OSError, ValueError) as e:
        print("make-identity: %s" % e, file=sys.stderr)
        return 2
    with open(args.out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
