"""The two records that cross the library boundary, at their fixed offsets."""

import ctypes


class CardParamBlock(ctypes.Structure):
    """Card data in and out of the card functions (1184 bytes, little-endian)."""

    _fields_ = [
        ("cardType", ctypes.c_uint32),           # 0: Request answer (ATQA)
        ("uid", ctypes.c_uint8 * 8),             # 4
        ("sak", ctypes.c_uint8 * 4),             # 12
        ("data", ctypes.c_uint8 * 64),           # 16
        ("dataLength", ctypes.c_int32),          # 80
        ("reserved", ctypes.c_uint8 * 68),       # 84
        ("response", ctypes.c_uint8 * 256),      # 152
        ("responseLength", ctypes.c_uint32),     # 408
        ("longCommand", ctypes.c_uint8 * 256),   # 412
        ("longCommandLength", ctypes.c_uint32),  # 668
        ("continuation", ctypes.c_uint8 * 512),  # 672
    ]


class IdentityResult(ctypes.Structure):
    """What an identity read hands back (6440 bytes)."""

    _fields_ = [
        ("cardText", ctypes.c_uint8 * 256),    # 0: UCS-2 LE text record
        ("reserved1", ctypes.c_uint8 * 36),    # 256
        ("cardPhoto", ctypes.c_uint8 * 1024),  # 292: WLT photo
        ("reserved2", ctypes.c_uint8 * 1024),  # 1316
        ("jpegImage", ctypes.c_uint8 * 4096),  # 2340
        ("jpegLength", ctypes.c_int32),        # 6436
    ]


# The layout is a wire format: a platform whose alignment moved a field must not be used.
LAYOUT = {
    CardParamBlock: (1184, {"cardType": 0, "uid": 4, "sak": 12, "data": 16, "dataLength": 80,
                            "reserved": 84, "response": 152, "responseLength": 408,
                            "longCommand": 412, "longCommandLength": 668,
                            "continuation": 672}),
    IdentityResult: (6440, {"cardText": 0, "reserved1": 256, "cardPhoto": 292,
                            "reserved2": 1316, "jpegImage": 2340, "jpegLength": 6436}),
}

for _record, (_size, _offsets) in LAYOUT.items():
    assert ctypes.sizeof(_record) == _size, (_record.__name__, ctypes.sizeof(_record))
    for _field, _offset in _offsets.items():
        assert getattr(_record, _field).offset == _offset, (_record.__name__, _field)
