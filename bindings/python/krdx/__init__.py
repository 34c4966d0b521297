"""Python binding (ctypes) of krdxReadCardDriver, the KRDX card-reader driver.

    import krdx
    with krdx.Reader("192.168.1.50", 12345) as reader:
        print(reader.device_no())
        card = reader.read_identity("10.0.0.5", 7100)
        print(card.card_type, card.as_dict())   # a Card of the card's layout
        open("photo.jpg", "wb").write(card.jpeg)

Failures raise ReaderError (code = KRDXGetErrorCode) or IdentityError (code and name of
the TIEC_ error); both carry the code's name and a sentence saying what it means and what
to do. The library's calls take turns across threads; a Reader's own state has no lock, so
share one Reader between threads only behind a lock of your own.
"""

from ._library import INVALID_HANDLE, load_library
from .errors import (READER_ERROR_TEXT, READER_ERRORS, TIEC_ERRORS, TIEC_NAMES, IdentityError,
                     KrdxError, NoCpuCardError, OpenError, ReaderError, id_error_name, identity_error_text,
                     reader_error_text)
from .identity import (CARD_TEXT_FIELDS, Card, ForeignPermanentCard, HkMacaoTaiwanCard,
                       IdentityCard, UnknownCard, decode_card_text, encode_card_text)
from .layouts import decode_card, is_expired, is_valid_id_number, nationality_names
from .reader import REQA, WUPA, CardInfo, Reader
from .records import CardParamBlock, IdentityResult

__all__ = [
    "INVALID_HANDLE", "load_library", "READER_ERROR_TEXT", "READER_ERRORS", "TIEC_ERRORS",
    "TIEC_NAMES", "IdentityError", "KrdxError", "NoCpuCardError", "OpenError", "ReaderError", "id_error_name",
    "identity_error_text", "reader_error_text", "CARD_TEXT_FIELDS",
    "Card", "IdentityCard", "HkMacaoTaiwanCard", "ForeignPermanentCard", "UnknownCard",
    "decode_card_text", "encode_card_text", "decode_card", "is_expired", "is_valid_id_number",
    "nationality_names", "REQA", "WUPA", "CardInfo",
    "Reader", "CardParamBlock", "IdentityResult",
]
