"""The identity card's text record and what an identity read returns."""

import dataclasses

# Fields of the 256-byte text record, in order, as counts of UCS-2 (little-endian)
# characters. The card pads each field with spaces.
CARD_TEXT_FIELDS = (
    ("name", 15),
    ("sex", 1),          # "1" male, "2" female
    ("nation", 2),       # nationality code, "01" to "56"
    ("birth", 8),        # YYYYMMDD
    ("address", 35),
    ("id_number", 18),
    ("authority", 15),   # issuing authority
    ("valid_from", 8),   # YYYYMMDD
    ("valid_to", 8),     # YYYYMMDD, or the text for "long-term"
    ("reserved", 18),
)
CARD_TEXT_SIZE = 256
assert sum(count for _, count in CARD_TEXT_FIELDS) * 2 == CARD_TEXT_SIZE


def decode_card_text(record):
    """The text record's fields as a dict of str, padding removed."""
    record = bytes(record)
    if len(record) != CARD_TEXT_SIZE:
        raise ValueError("text record is %d bytes, not %d" % (len(record), CARD_TEXT_SIZE))
    fields = {}
    offset = 0
    for name, count in CARD_TEXT_FIELDS:
        raw = record[offset:offset + 2 * count]
        offset += 2 * count
        fields[name] = raw.decode("utf-16-le", errors="replace").rstrip(" \x00")
    return fields


def encode_card_text(**fields):
    """A text record from field values (missing fields are blank); the inverse of
    decode_card_text, for tests and simulators."""
    out = bytearray()
    for name, count in CARD_TEXT_FIELDS:
        value = fields.pop(name, "")
        if len(value) > count:
            raise ValueError("%s is longer than %d characters" % (name, count))
        out += value.ljust(count).encode("utf-16-le")
    if fields:
        raise TypeError("unknown fields: %s" % ", ".join(sorted(fields)))
    return bytes(out)


@dataclasses.dataclass(repr=False)
class IdentityCard:
    """An identity read's result: the decoded text, the raw records and the photo.

    Its repr names what it holds, never the person: printing a card leaks nothing into
    logs. The fields themselves are attributes (card.name, card.id_number).
    """

    name: str
    sex: str
    nation: str
    birth: str
    address: str
    id_number: str
    authority: str
    valid_from: str
    valid_to: str
    reserved: str
    card_text: bytes   # the 256-byte text record as read
    photo_wlt: bytes   # the 1024-byte compressed photo
    jpeg: bytes        # the photo as a JPEG file; empty when it did not decode

    def __repr__(self):
        return "<%s: %d-byte text record, %d-byte WLT photo, %s>" % (
            type(self).__name__, len(self.card_text), len(self.photo_wlt),
            "%d-byte JPEG" % len(self.jpeg) if self.jpeg else "no JPEG")

    @classmethod
    def from_record(cls, record):
        text = bytes(record.cardText)
        length = max(0, min(record.jpegLength, len(record.jpegImage)))
        return cls(card_text=text, photo_wlt=bytes(record.cardPhoto),
                   jpeg=bytes(record.jpegImage[:length]), **decode_card_text(text))
