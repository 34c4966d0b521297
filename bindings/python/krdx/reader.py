"""Reader: one opened card reader, every export as a method with Pythonic results.

The library's calls take turns across threads (each export holds its process-wide lock);
a Reader's own Python state has no lock, so share one Reader between threads only behind a
lock of your own.
"""

import ctypes
import dataclasses

from ._library import INVALID_HANDLE, IdCallBack, TransferFunction, load_library
from .errors import IdentityError, NoCpuCardError, OpenError, ReaderError
from .identity import Card
from .records import CardParamBlock, IdentityResult

# Request modes of ISO/IEC 14443-3: idle cards only, or all cards.
REQA = 0x26
WUPA = 0x52

_TRANSFER_BUFFER_SIZE = 256
_SHORT_COMMAND_LIMIT = 64
_LONG_COMMAND_LIMIT = 258   # card transfer; the last two bytes go to continuation
_COS_LONG_LIMIT = 256
_BEEP_PARAMETER_LIMIT = 0xFFFF   # the reader receives 16 bits of it
_DOUBLE_SIZE_CARD_TYPES = (0x0042, 0x0044, 0x0344)
_UNSELECTED_CARD_TYPE = 0x0044


@dataclasses.dataclass
class CardInfo:
    """Result of get_card_no: the card type word (ATQA), UID and select answer."""

    card_type: int
    uid: bytes
    sak: bytes


_HIGHEST_PORT = 65535


def _is_dotted_quad(text):
    """The library's test for a TCP reader: four dot-separated numbers, each 0 to 255."""
    parts = text.split(".")
    return len(parts) == 4 and all(p.isdigit() and int(p) <= 255 for p in parts)


def _check_port(what, port, lowest=1):
    if isinstance(port, bool) or not isinstance(port, int) or not lowest <= port <= _HIGHEST_PORT:
        raise ValueError("%s must be a TCP port from 1 to %d, got %r" % (what, _HIGHEST_PORT, port))


def _describe_link(port, vendor_id_or_port, product_id, device_index):
    if not port:
        return "the USB reader %04x:%04x #%d" % (vendor_id_or_port or 0x051A,
                                                 product_id or 0x511B, device_index)
    if _is_dotted_quad(port):
        return "the TCP reader %s:%d" % (port, vendor_id_or_port or 12345)
    text = "the serial reader on %s" % (port if port.startswith("/") else "/dev/" + port)
    if port.replace(".", "").isdigit() and "." in port:
        text += (" (%r looks like a mistyped IPv4 address: each of its four parts is 0 to 255)"
                 % port)
    return text


def _payload(array, length):
    return bytes(array[:max(0, min(length, len(array)))])


class Reader:
    """An opened reader.

    Reader() opens the first USB reader; Reader("192.168.1.50", 12345) one on the
    network; Reader("/dev/ttyUSB0") a serial one; Reader(transfer=f) the host's own pipe,
    f(direction, data) being called with direction 0 and 256 bytes to send (return True)
    or with direction 1 and None (return up to 256 bytes for the buffer, None to fail).
    """

    def __init__(self, port="", vendor_id_or_port=0, product_id=0, device_index=0,
                 link_timeout=0, transfer=None, library=None):
        self._lib = library or load_library()
        self._handle = INVALID_HANDLE
        self._transfer = None
        self._callback = None
        self._pending = None   # an exception raised inside a callback, re-raised after
        self._cpu_card_active = False   # reset_cpu_card succeeded on this reader
        text = port.decode() if isinstance(port, bytes) else port
        if transfer is None and text and _is_dotted_quad(text):
            # 0 stands for the default port 12345.
            _check_port("vendor_id_or_port (the TCP port on this link)", vendor_id_or_port, 0)
        if transfer is not None:
            self._transfer = TransferFunction(self._transfer_bridge(transfer))
        handle = self._lib.KRDXOpenDevice(
            port.encode() if isinstance(port, str) else port, vendor_id_or_port,
            product_id, device_index, link_timeout,
            self._transfer if self._transfer is not None else TransferFunction())
        self._reraise()
        if handle == INVALID_HANDLE:
            raise OpenError("KRDXOpenDevice could not open %s" % _describe_link(
                text, vendor_id_or_port, product_id, device_index))
        self._handle = handle

    # Lifetime

    def close(self):
        self._cpu_card_active = False
        if self._handle != INVALID_HANDLE:
            self._lib.KRDXCloseDevice(self._handle)
            self._handle = INVALID_HANDLE

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:  # interpreter shutdown
            pass

    @property
    def handle(self):
        return self._handle

    @property
    def closed(self):
        return self._handle == INVALID_HANDLE

    # Error codes

    @property
    def error_code(self):
        """KRDXGetErrorCode: the code of the last reader exchange (0 success)."""
        return self._lib.KRDXGetErrorCode(self._live())

    @property
    def id_error_code(self):
        """KRDXGetTwoIdErrorCode: the TIEC_ code of the last identity operation."""
        return self._lib.KRDXGetTwoIdErrorCode(self._live())

    def id_error_name(self, code):
        """KRDXGetTwoIdErrorInfo: the TIEC_ name of any code, or None outside 0..53."""
        buffer = ctypes.create_string_buffer(64)
        self._lib.KRDXGetTwoIdErrorInfo(self._live(), code, buffer, len(buffer))
        return buffer.value.decode("ascii") if buffer.value else None

    # Type A

    def request(self, mode=REQA):
        """KRDXRequest: the card type word (ATQA)."""
        block = CardParamBlock()
        self._check("KRDXRequest", self._lib.KRDXRequest(self._live(), mode, block))
        return block.cardType

    def anticoll(self, card_type=None):
        """KRDXAnticoll: the UID; 8 bytes for double-size card types (pass the
        request's card type to get them all), else 4."""
        block = CardParamBlock()
        self._check("KRDXAnticoll", self._lib.KRDXAnticoll(self._live(), block))
        size = 8 if card_type in _DOUBLE_SIZE_CARD_TYPES else 4
        return bytes(block.uid[:size])

    def select(self, uid):
        """KRDXSelect with the first four UID bytes: the select answer (SAK)."""
        block = CardParamBlock()
        uid = bytes(uid)[:4]
        ctypes.memmove(block.uid, uid, len(uid))
        self._check("KRDXSelect", self._lib.KRDXSelect(self._live(), block))
        return _payload(block.data, block.dataLength)

    def get_card_no(self, mode=REQA):
        """KRDXGetCardNo: request, anticollision and select in one call."""
        block = CardParamBlock()
        self._check("KRDXGetCardNo", self._lib.KRDXGetCardNo(self._live(), mode, block))
        return self._card_info(block)

    # Readers and CPU cards

    def beep(self, parameter=10):
        """KRDXBeep: sounds the beeper; parameter, 0 to 65535, is the 16 bits the reader
        receives."""
        if (isinstance(parameter, bool) or not isinstance(parameter, int)
                or not 0 <= parameter <= _BEEP_PARAMETER_LIMIT):
            raise ValueError("beep parameter must be 0 to %d (16 bits reach the reader), got %r"
                             % (_BEEP_PARAMETER_LIMIT, parameter))
        self._check("KRDXBeep", self._lib.KRDXBeep(self._live(), parameter))

    def set_card_type(self, letter):
        """KRDXSetCardType with 'A', 'B', 'C' or 'F' (either case)."""
        if not isinstance(letter, str) or len(letter) != 1 or letter.upper() not in "ABCF":
            raise ValueError("card type letter must be one of A, B, C, F")
        self._check("KRDXSetCardType", self._lib.KRDXSetCardType(self._live(), ord(letter)))

    def send_cpu_command(self, command, mode=0):
        """KRDXSendCpuCommand: a raw transfer to the card; the card's whole answer.

        Up to 64 bytes go in the short form with mode; longer commands (up to 258 bytes)
        in the long form, which carries no mode.
        """
        command = bytes(command)
        block = CardParamBlock()
        if not command:
            raise ValueError("empty command")
        if len(command) <= _SHORT_COMMAND_LIMIT:
            ctypes.memmove(block.data, command, len(command))
            block.dataLength = len(command)
        elif len(command) <= _LONG_COMMAND_LIMIT:
            ctypes.memmove(block.longCommand, command, min(len(command), 256))
            ctypes.memmove(block.continuation, command[256:], len(command[256:]))
            block.longCommandLength = len(command)
        else:
            raise ValueError("command longer than %d bytes" % _LONG_COMMAND_LIMIT)
        self._check("KRDXSendCpuCommand",
                    self._lib.KRDXSendCpuCommand(self._live(), mode, block))
        return _payload(block.response, block.responseLength)

    def reset_cpu_card(self, select=True):
        """KRDXResetCpuCard (or, with select=False, KRDXResetCpuCardNoGetCardNo for a card
        already selected): activates the CPU card and returns its ATS."""
        block = CardParamBlock()
        self._cpu_card_active = False
        if select:
            self._check("KRDXResetCpuCard", self._lib.KRDXResetCpuCard(self._live(), block))
        else:
            self._check("KRDXResetCpuCardNoGetCardNo",
                        self._lib.KRDXResetCpuCardNoGetCardNo(self._live(), block))
        self._cpu_card_active = True
        return _payload(block.response, block.responseLength)

    def send_cos_command(self, apdu):
        """KRDXSendCOSCommand: an APDU to the CPU card that reset_cpu_card activated; its
        response APDU. Before that, NoCpuCardError (the library would fail and leave no
        error code to say why)."""
        apdu = bytes(apdu)
        if not apdu or len(apdu) > _COS_LONG_LIMIT:
            raise ValueError("APDU must be 1 to %d bytes" % _COS_LONG_LIMIT)
        self._live()
        if not self._cpu_card_active:
            raise NoCpuCardError("KRDXSendCOSCommand")
        block = CardParamBlock()
        ctypes.memmove(block.longCommand, apdu, len(apdu))
        block.longCommandLength = len(apdu)
        self._check("KRDXSendCOSCommand", self._lib.KRDXSendCOSCommand(self._live(), block))
        return _payload(block.response, block.responseLength)

    # Type B

    def request_b(self, mode=0):
        """KRDXRequestB: the card's answer (ATQB)."""
        block = CardParamBlock()
        self._check("KRDXRequestB", self._lib.KRDXRequestB(self._live(), mode, block))
        return _payload(block.data, block.dataLength)

    def select_b(self):
        """KRDXSelectB: the card's answer (its first 64 bytes)."""
        block = CardParamBlock()
        self._check("KRDXSelectB", self._lib.KRDXSelectB(self._live(), block))
        return _payload(block.data, block.dataLength)

    # Reader information

    def device_no(self):
        """KRDXGetDeviceNo: the device number text ("R5-S..." or "Device Type Error")."""
        buffer = ctypes.create_string_buffer(33)
        self._check("KRDXGetDeviceNo", self._lib.KRDXGetDeviceNo(self._live(), buffer, 32))
        return buffer.value.decode("ascii", errors="replace")

    def mcu_serial_no(self):
        """KRDXGetMcuSerailNo: the microcontroller serial as upper-case hex text."""
        # One byte more than announced keeps a full answer terminated.
        buffer = ctypes.create_string_buffer(65)
        self._check("KRDXGetMcuSerailNo",
                    self._lib.KRDXGetMcuSerailNo(self._live(), buffer, 64))
        return buffer.value.decode("ascii", errors="replace")

    # Identity card

    def id_card_number(self):
        """KRDXGetTwoGenerationIDCardNo: the identity card's number as lower-case hex."""
        buffer = ctypes.create_string_buffer(65)
        result = self._lib.KRDXGetTwoGenerationIDCardNo(self._live(), buffer, 64)
        self._check_identity("KRDXGetTwoGenerationIDCardNo", result)
        return buffer.value.decode("ascii")

    def read_identity(self, server, port, timeout=5):
        """KRDXGetTwoIdInfoByPsamServer through the security-module server at
        server:port (timeout in seconds): a Card of the card's layout (IdentityCard,
        HkMacaoTaiwanCard, ForeignPermanentCard or UnknownCard)."""
        _check_port("server port", port)
        record = IdentityResult()
        result = self._lib.KRDXGetTwoIdInfoByPsamServer(self._live(), server.encode(), port,
                                                        record, timeout)
        self._check_identity("KRDXGetTwoIdInfoByPsamServer", result)
        return Card.from_record(record)

    def set_id_callback(self, callback):
        """KRDXSetIdCallBack: callback() after every card command of an identity read;
        None switches it off."""
        if callback is None:
            self._callback = None
            self._lib.KRDXSetIdCallBack(self._live(), IdCallBack())
            return

        def bridge(a, b, c, d):
            try:
                callback()
            except BaseException as error:  # noqa: B036 - carried to the caller
                self._pending = self._pending or error
            return 0

        self._callback = IdCallBack(bridge)
        self._lib.KRDXSetIdCallBack(self._live(), self._callback)

    # Internals

    def _live(self):
        if self._handle == INVALID_HANDLE:
            raise ValueError("reader is closed")
        return self._handle

    def _reraise(self):
        if self._pending is not None:
            error, self._pending = self._pending, None
            raise error

    def _check(self, function, result):
        self._reraise()
        if result != 1:
            raise ReaderError(function, self._lib.KRDXGetErrorCode(self._handle))

    def _check_identity(self, function, result):
        self._reraise()
        if result != 1:
            code = self._lib.KRDXGetTwoIdErrorCode(self._handle)
            raise IdentityError(function, code, self.id_error_name(code) or str(code),
                                reader_code=self._lib.KRDXGetErrorCode(self._handle))

    def _card_info(self, block):
        size = 8 if block.cardType in _DOUBLE_SIZE_CARD_TYPES else 4
        # The library selects every card but type 0x0044; without a select there is no SAK.
        selected = block.cardType != _UNSELECTED_CARD_TYPE
        return CardInfo(card_type=block.cardType, uid=bytes(block.uid[:size]),
                        sak=_payload(block.data, block.dataLength) if selected else b"")

    def _transfer_bridge(self, transfer):
        def bridge(handle, direction, buffer, size):
            try:
                if direction == 0:
                    return 1 if transfer(0, ctypes.string_at(buffer, size)) else 0
                data = transfer(1, None)
                if data is None:
                    return 0
                data = bytes(data)[:size]
                ctypes.memmove(buffer, data, len(data))
                return 1
            except BaseException as error:  # noqa: B036 - carried to the caller
                self._pending = self._pending or error
                return 0

        return bridge
