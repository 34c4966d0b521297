"""The 256-byte text record in each of its layouts, decoded as krdx id-read --json and
krdx serve give the "card" object: the same keys, the same values.

Character 124 (bytes 248-249) tells the layouts apart: a space or NUL for the resident
identity card, "J" for the residence permit of Hong Kong, Macao and Taiwan residents, "I"
for the foreign permanent resident ID card (2017 edition). Any other letter is a card whose
layout is not known here (the 2023 edition of the foreign permanent card among them: no
public description of it is at hand); its text is given as it stands.
"""

import datetime
import functools
import gettext
import json
import os

CARD_TEXT_SIZE = 256
TYPE_CHARACTER = 124
LONG_TERM = "长期"

# (key, offset in bytes, size in bytes) of each layout's text fields.
RESIDENT_FIELDS = (
    ("name", 0, 30), ("sex_code", 30, 2), ("nation_code", 32, 4), ("birth_date", 36, 16),
    ("address", 52, 70), ("id_number", 122, 36), ("issuing_authority", 158, 30),
    ("valid_from", 188, 16), ("valid_to", 204, 16),
)
HK_MACAO_TAIWAN_FIELDS = (
    ("name", 0, 30), ("sex_code", 30, 2), ("birth_date", 36, 16), ("address", 52, 70),
    ("id_number", 122, 36), ("issuing_authority", 158, 30), ("valid_from", 188, 16),
    ("valid_to", 204, 16), ("pass_number", 220, 18), ("issue_count", 238, 4),
)
FOREIGN_PERMANENT_FIELDS = (
    ("english_name", 0, 120), ("sex_code", 120, 2), ("permit_number", 122, 30),
    ("nationality_code", 152, 6), ("chinese_name", 158, 30), ("valid_from", 188, 16),
    ("valid_to", 204, 16), ("birth_date", 220, 16), ("card_version", 236, 4),
    ("authority_code", 240, 8),
)

# GB/T 2261.1 sex codes and GB/T 3304 nation codes.
SEX_NAMES = {"0": "未知", "1": "男", "2": "女", "9": "未说明"}
NATION_NAMES = dict(
    [("%02d" % (i + 1), name) for i, name in enumerate((
        "汉", "蒙古", "回", "藏", "维吾尔", "苗", "彝", "壮", "布依", "朝鲜", "满", "侗", "瑶",
        "白", "土家", "哈尼", "哈萨克", "傣", "黎", "傈僳", "佤", "畲", "高山", "拉祜", "水",
        "东乡", "纳西", "景颇", "柯尔克孜", "土", "达斡尔", "仫佬", "羌", "布朗", "撒拉", "毛南",
        "仡佬", "锡伯", "阿昌", "普米", "塔吉克", "怒", "乌孜别克", "俄罗斯", "鄂温克", "德昂",
        "保安", "裕固", "京", "塔塔尔", "独龙", "鄂伦春", "赫哲", "门巴", "珞巴", "基诺"))]
    + [("97", "其他"), ("98", "外国血统中国籍人士")])

# Debian's iso-codes: the ISO 3166-1 list and its translations.
ISO_CODES_JSON = "/usr/share/iso-codes/json/iso_3166-1.json"
ISO_CODES_LOCALE_DIR = "/usr/share/locale"

_BLANKS = " \x00\u3000"


def _text(record, offset, size):
    """A field as str: stops at a NUL character, blanks trimmed at both ends, lone
    surrogates replaced."""
    text = record[offset:offset + size].decode("utf-16-le", errors="replace")
    return text.split("\x00", 1)[0].strip(_BLANKS)


def _fields(record, table):
    return {key: _text(record, offset, size) for key, offset, size in table}


def is_valid_id_number(number):
    """The ISO 7064 MOD 11-2 check of an 18-character citizen ID number (GB 11643)."""
    if len(number) != 18 or not number[:17].isascii() or not number[:17].isdigit():
        return False
    total = sum(int(digit) * (2 ** (17 - i) % 11) for i, digit in enumerate(number[:17]))
    return number[17].upper() == "10X98765432"[total % 11]


def is_expired(valid_to, today=None):
    """True when valid_to is a date (YYYYMMDD) before today (the local date unless given);
    false for 长期 and for text that is no date."""
    if len(valid_to) != 8 or not valid_to.isascii() or not valid_to.isdigit():
        return False
    today = today or datetime.date.today()
    return int(valid_to) < today.year * 10000 + today.month * 100 + today.day


@functools.lru_cache(maxsize=1)
def _nationalities():
    """{alpha-3 code: (Chinese name, English name)} from iso-codes, empty without it."""
    try:
        with open(ISO_CODES_JSON, encoding="utf-8") as f:
            countries = json.load(f)["3166-1"]
    except (OSError, ValueError, KeyError):
        return {}
    chinese = gettext.translation("iso_3166-1", ISO_CODES_LOCALE_DIR, languages=["zh_CN"],
                                  fallback=True)
    return {c["alpha_3"]: (chinese.gettext(c["name"]), c["name"]) for c in countries}


def nationality_names(code):
    """(Chinese name, English name) of an ISO 3166-1 alpha-3 code, ("", "") if unknown."""
    return _nationalities().get(code, ("", ""))


def card_type_code(record):
    unit = record[2 * TYPE_CHARACTER:2 * TYPE_CHARACTER + 2]
    if unit in (b" \x00", b"\x00\x00"):
        return ""
    return unit.decode("utf-16-le", errors="replace")


def decode_card(record, today=None):
    """The record as the "card" dict of krdx id-read --json: card_type ("resident",
    "hk_macao_taiwan", "foreign_permanent" or "unknown"), card_type_code and the layout's
    fields, id_number_valid (resident and J) and expired (not for unknown)."""
    record = bytes(record)
    if len(record) != CARD_TEXT_SIZE:
        raise ValueError("text record is %d bytes, not %d" % (len(record), CARD_TEXT_SIZE))
    code = card_type_code(record)
    if code == "":
        card = _fields(record, RESIDENT_FIELDS)
        card["sex"] = SEX_NAMES.get(card["sex_code"], "")
        card["nation"] = NATION_NAMES.get(card["nation_code"], "")
        card["id_number_valid"] = is_valid_id_number(card["id_number"])
        card_type = "resident"
    elif code == "J":
        card = _fields(record, HK_MACAO_TAIWAN_FIELDS)
        card["sex"] = SEX_NAMES.get(card["sex_code"], "")
        card["id_number_valid"] = is_valid_id_number(card["id_number"])
        card_type = "hk_macao_taiwan"
    elif code == "I":
        card = _fields(record, FOREIGN_PERMANENT_FIELDS)
        card["sex"] = SEX_NAMES.get(card["sex_code"], "")
        card["nationality"], card["nationality_en"] = nationality_names(card["nationality_code"])
        card_type = "foreign_permanent"
    else:
        text = record.decode("utf-16-le", errors="replace").replace("\x00", " ")
        return {"card_type": "unknown", "card_type_code": code, "text": text.strip(_BLANKS)}
    card["expired"] = is_expired(card["valid_to"], today)
    card["card_type"] = card_type
    card["card_type_code"] = code
    return card
