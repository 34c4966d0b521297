"""The identity card's text record and what an identity read returns."""

import dataclasses

from . import layouts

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
    """The resident card's text record, field by field as CARD_TEXT_FIELDS names them, as a
    dict of str, padding removed. layouts.decode_card tells the layouts apart."""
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
class Card:
    """What an identity read returns: the card's type, the raw records and the photo. Each
    layout is a subclass whose fields carry the names of krdx id-read --json's keys;
    as_dict() gives that "card" object.

    Its repr names what it holds, never the person: printing a card leaks nothing into
    logs. The fields themselves are attributes (card.name, card.id_number)."""

    card_type: str       # "resident", "hk_macao_taiwan", "foreign_permanent", "unknown"
    card_type_code: str  # the letter at character 124, "" for a resident card
    card_text: bytes     # the 256-byte text record as read
    photo_wlt: bytes     # the 1024-byte compressed photo
    jpeg: bytes          # the photo as a JPEG file; empty when it did not decode

    def __repr__(self):
        return "<%s: %d-byte text record, %d-byte WLT photo, %s>" % (
            type(self).__name__, len(self.card_text), len(self.photo_wlt),
            "%d-byte JPEG" % len(self.jpeg) if self.jpeg else "no JPEG")

    def as_dict(self):
        """The card's fields as krdx id-read --json gives them (without the photo)."""
        fields = dataclasses.asdict(self)
        for raw in ("card_text", "photo_wlt", "jpeg"):
            del fields[raw]
        return fields

    @staticmethod
    def from_record(record, today=None):
        """The card of an IdentityResult, as its layout says (today: the local date
        unless given, for `expired`)."""
        text = bytes(record.cardText)
        length = max(0, min(record.jpegLength, len(record.jpegImage)))
        fields = layouts.decode_card(text, today)
        kind = _CARD_CLASSES[fields["card_type"]]
        return kind(card_text=text, photo_wlt=bytes(record.cardPhoto),
                    jpeg=bytes(record.jpegImage[:length]), **fields)


@dataclasses.dataclass(repr=False)
class IdentityCard(Card):
    """A resident identity card."""

    name: str
    sex_code: str           # "1" male, "2" female
    sex: str                # its name, "男"
    nation_code: str        # "01" to "56"
    nation: str             # its name, "汉"
    birth_date: str         # YYYYMMDD
    address: str
    id_number: str
    issuing_authority: str
    valid_from: str         # YYYYMMDD
    valid_to: str           # YYYYMMDD, or 长期 (long term)
    id_number_valid: bool   # the ID number's check character holds (ISO 7064 MOD 11-2)
    expired: bool           # valid_to lies before today

    # The names of the first versions of this binding.
    birth = property(lambda self: self.birth_date)
    authority = property(lambda self: self.issuing_authority)


@dataclasses.dataclass(repr=False)
class HkMacaoTaiwanCard(Card):
    """A residence permit for Hong Kong, Macao and Taiwan residents (type letter J)."""

    name: str
    sex_code: str
    sex: str
    birth_date: str
    address: str
    id_number: str
    issuing_authority: str
    valid_from: str
    valid_to: str
    pass_number: str        # the travel pass to the mainland, 9 characters
    issue_count: str        # 2 digits
    id_number_valid: bool
    expired: bool


@dataclasses.dataclass(repr=False)
class ForeignPermanentCard(Card):
    """A foreign permanent resident ID card, 2017 edition (type letter I)."""

    english_name: str
    sex_code: str
    sex: str
    permit_number: str
    nationality_code: str   # ISO 3166-1 alpha-3
    nationality: str        # its Chinese name (iso-codes), "" if unknown
    nationality_en: str     # its English name
    chinese_name: str       # may be ""
    valid_from: str
    valid_to: str
    birth_date: str
    card_version: str
    authority_code: str     # of the authority that took the application
    expired: bool


@dataclasses.dataclass(repr=False)
class UnknownCard(Card):
    """A card whose type letter names a layout not known here: its text as it stands."""

    text: str


_CARD_CLASSES = {"resident": IdentityCard, "hk_macao_taiwan": HkMacaoTaiwanCard,
                 "foreign_permanent": ForeignPermanentCard, "unknown": UnknownCard}
