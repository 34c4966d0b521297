"""A reader on the far side of a TransferFunction, written from the device's side of the
frame protocol: it cuts command frames out of the pieces the library hands over, unmasks
them, asks a handler for the answer and sends back masked, checksummed answer frames.

It shares only the answer constant with the library (read from the library's header).
"""

import os
import re

PIECE = 64
LONG_FRAME_MARKER = 0xFF


def answer_constant():
    """kAnswerMaskConstant from the frame constants header, or None when unknown."""
    path = os.environ.get("KRDX_FRAME_CONSTANTS")
    if not path or not os.path.exists(path):
        return None
    match = re.search(r"kAnswerMaskConstant\s*=\s*(0x[0-9A-Fa-f]+)", open(path).read())
    return int(match.group(1), 16) if match else None


class Command:
    def __init__(self, frame):
        self.frame = bytes(frame)
        key = frame[1:5]
        plain = bytearray(frame)
        payload_length = ((frame[7] ^ key[2] ^ 2) << 8) | (frame[8] ^ key[3] ^ 3)
        for i in range(payload_length + 4):
            plain[5 + i] ^= key[i % 4] ^ (i & 0xFF)
        self.key = bytes(key)
        self.sequence = plain[5]
        self.code = plain[6]
        self.payload = bytes(plain[9:9 + payload_length])
        checksum = 0
        for byte in frame:
            checksum ^= byte
        self.checksum_ok = checksum == 0

    def __repr__(self):
        return "Command(%d, %s)" % (self.code, self.payload.hex())


class FakeReader:
    """handler(command) returns (status, data) or None for no answer at all."""

    def __init__(self, handler, constant):
        self.handler = handler
        self.constant = constant.to_bytes(4, "little")
        self.commands = []
        self._incoming = bytearray()
        self._expected = None
        self._frame_length = None
        self._answer = None

    def transfer(self, direction, data):
        if direction == 0:
            return self._take_piece(data)
        if self._answer is None:
            return None
        answer, self._answer = self._answer, None
        assert len(answer) <= 255, "one piece carries at most 255 frame bytes"
        return bytes([len(answer)]) + answer

    def _take_piece(self, buffer):
        assert len(buffer) == 256
        if self._expected is None:
            # The library hands over length byte + 1 bytes: 256 for a long frame, whose
            # true length comes from its payload length.
            length = buffer[0]
            self._expected = length + 1
            self._frame_length = length + 1
            if length == LONG_FRAME_MARKER:
                key = buffer[1:5]
                n = ((buffer[7] ^ key[2] ^ 2) << 8) | (buffer[8] ^ key[3] ^ 3)
                self._frame_length = n + 10
        missing = self._expected - len(self._incoming)
        self._incoming += buffer[:min(PIECE, missing)]
        if len(self._incoming) >= self._expected:
            command = Command(self._incoming[:self._frame_length])
            self._incoming, self._expected = bytearray(), None
            self.commands.append(command)
            reply = self.handler(command)
            self._answer = None if reply is None else self._frame(command, *reply)
        return True

    def _frame(self, command, status, data):
        data = bytes(data)
        length = 4 + len(data)   # sequence, status, data length, data, checksum
        frame = bytearray([length, (command.sequence + 1) & 0xFF, status, len(data)]) + data
        for i in range(length - 1):
            frame[1 + i] ^= (i & 0xFF) ^ command.key[i % 4] ^ self.constant[i % 4]
        checksum = 0
        for byte in frame:
            checksum ^= byte
        return bytes(frame) + bytes([checksum])
