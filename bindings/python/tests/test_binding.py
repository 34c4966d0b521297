"""The ctypes binding against the built library: records, error names, and conversations
with a reader behind the binding's TransferFunction (exact commands asserted)."""

import ctypes
import datetime
import json
import os
import subprocess
import unittest

import krdx
from fake_reader import FakeReader, answer_constant

CONSTANT = answer_constant()
OK = 0


def needs_reader(test):
    return unittest.skipIf(CONSTANT is None, "frame constants header not given")(test)


class Conversation:
    """A reader answering from a table {command code: (status, data) or None}."""

    def __init__(self, answers):
        self.answers = answers
        self.fake = FakeReader(self._answer, CONSTANT)
        self.reader = krdx.Reader(transfer=self.fake.transfer)

    def _answer(self, command):
        reply = self.answers.get(command.code, (1, b"\x12"))
        return reply(command) if callable(reply) else reply

    def sent(self):
        return [(c.code, c.payload.hex()) for c in self.fake.commands]


class RecordLayoutTest(unittest.TestCase):
    def test_sizes_and_offsets_are_the_wire_format(self):
        for record, (size, offsets) in krdx.records.LAYOUT.items():
            self.assertEqual(size, ctypes.sizeof(record))
            for field, offset in offsets.items():
                self.assertEqual(offset, getattr(record, field).offset, field)


class ErrorNameTest(unittest.TestCase):
    def test_python_table_matches_the_library_for_every_code(self):
        reader = krdx.Reader(transfer=lambda direction, data: direction == 0 or None)
        try:
            for code, name in enumerate(krdx.TIEC_NAMES):
                self.assertEqual(name, reader.id_error_name(code))
                self.assertEqual(name, krdx.id_error_name(code))
            self.assertIsNone(reader.id_error_name(54))
            self.assertIsNone(reader.id_error_name(-1))
            self.assertIsNone(krdx.id_error_name(54))
            self.assertEqual(24, krdx.errors.TIEC_CONNECT_SERVER)
        finally:
            reader.close()


@unittest.skipUnless(os.environ.get("KRDX_CLI"), "no krdx in this build")
class ErrorSentenceTest(unittest.TestCase):
    def test_names_and_sentences_are_those_krdx_prints(self):
        listed = json.loads(subprocess.run([os.environ["KRDX_CLI"], "errors", "--json"],
                                           check=True, capture_output=True, text=True).stdout)
        self.assertEqual({e["code"]: (e["name"], e["message"]) for e in listed["reader"]},
                         krdx.READER_ERRORS)
        self.assertEqual([(e["name"], e["message"]) for e in listed["identity"]],
                         list(krdx.TIEC_ERRORS))

    def test_unknown_codes_still_get_words(self):
        for code in (-2, 2, 0x99, 100000):
            name, sentence = krdx.reader_error_text(code)
            self.assertTrue(name and sentence, code)
            self.assertIn(name, str(krdx.ReaderError("KRDXBeep", code)))
        for code in (-1, 54):
            self.assertEqual("TIEC_UNKNOWN", krdx.identity_error_text(code)[0])


class IdentityTextTest(unittest.TestCase):
    def test_fields_decode_from_ucs2_with_padding_removed(self):
        fields = dict(name="张三", sex="1", nation="01", birth="19900101",
                      address="北京市东城区景山前街4号", id_number="11010119900101123X",
                      authority="北京市公安局东城分局", valid_from="20200101",
                      valid_to="20400101")
        record = krdx.encode_card_text(**fields)
        self.assertEqual(256, len(record))
        self.assertEqual("张".encode("utf-16-le"), record[0:2])
        self.assertEqual(" ".encode("utf-16-le"), record[28:30])   # padding of the name
        self.assertEqual("1".encode("utf-16-le"), record[30:32])   # sex follows at char 15
        decoded = krdx.decode_card_text(record)
        self.assertEqual(dict(fields, reserved=""), decoded)

    def test_a_card_prints_without_personal_data(self):
        record = krdx.IdentityResult()
        text = krdx.encode_card_text(name="张三", id_number="11010119900101123X",
                                     address="北京市东城区景山前街4号")
        record.cardText[:] = list(text)
        record.jpegLength = 3
        record.jpegImage[:3] = [0xFF, 0xD8, 0xFF]
        card = krdx.IdentityCard.from_record(record)
        for shown in (repr(card), str(card), "%s" % [card]):
            self.assertLess(len(shown), 120, shown)
            for secret in ("张三", "11010119900101123X", "景山", "\\x"):
                self.assertNotIn(secret, shown)
        self.assertIn("3-byte JPEG", repr(card))
        self.assertEqual("张三", card.name)

    def test_wrong_record_size_is_refused(self):
        with self.assertRaises(ValueError):
            krdx.decode_card_text(b"\x00" * 255)
        with self.assertRaises(ValueError):
            krdx.decode_card(b"\x00" * 257)


def record(*fields):
    """A text record of blanks with (byte offset, text) written into it."""
    out = bytearray(" ".encode("utf-16-le") * 128)
    for offset, text in fields:
        data = text.encode("utf-16-le")
        out[offset:offset + len(data)] = data
    return bytes(out)


TODAY = datetime.date(2027, 1, 4)


class CardLayoutsTest(unittest.TestCase):
    """The record's layouts by the byte offsets the cards use."""

    def test_resident_card_keeps_its_keys_and_adds_the_checks(self):
        for letter in (" ", "\x00"):
            card = krdx.decode_card(record((0, " 张示例"), (30, "1"), (32, "01"), (36, "19800101"),
                                           (122, "999999198001010011"), (204, "20270103"),
                                           (248, letter)), TODAY)
            self.assertEqual({"card_type": "resident", "card_type_code": "", "name": "张示例",
                              "sex_code": "1", "sex": "男", "nation_code": "01", "nation": "汉",
                              "birth_date": "19800101", "address": "", "id_number":
                              "999999198001010011", "issuing_authority": "", "valid_from": "",
                              "valid_to": "20270103", "id_number_valid": True, "expired": True},
                             card)

    def test_hk_macao_taiwan_permit(self):
        card = krdx.decode_card(record((0, "陈示例"), (30, "2"), (122, "810000199002150022"),
                                       (204, "长期"), (220, "H99999999"), (238, "01"),
                                       (248, "J")), TODAY)
        self.assertEqual("hk_macao_taiwan", card["card_type"])
        self.assertEqual(("陈示例", "女", "H99999999", "01"),
                         (card["name"], card["sex"], card["pass_number"], card["issue_count"]))
        self.assertFalse(card["id_number_valid"])
        self.assertFalse(card["expired"])
        self.assertNotIn("nation", card)

    def test_foreign_permanent_card(self):
        card = krdx.decode_card(record((0, "SAMPLE, ALEXANDRA"), (120, "2"),
                                       (122, "CAN999985010115"), (152, "CAN"), (204, "20270104"),
                                       (220, "19850101"), (236, "01"), (240, "9999"),
                                       (248, "I")), TODAY)
        self.assertEqual("foreign_permanent", card["card_type"])
        self.assertEqual(("加拿大", "Canada"), (card["nationality"], card["nationality_en"]))
        self.assertEqual(("SAMPLE, ALEXANDRA", "", "19850101", "9999"),
                         (card["english_name"], card["chinese_name"], card["birth_date"],
                          card["authority_code"]))
        self.assertFalse(card["expired"])   # valid through its last day

    def test_other_letters_give_the_text_as_it_stands(self):
        card = krdx.decode_card(record((0, "SOMEONE"), (248, "Y")), TODAY)
        self.assertEqual({"card_type": "unknown", "card_type_code": "Y",
                          "text": "SOMEONE" + " " * 117 + "Y"}, card)

    def test_garbage_and_lone_surrogates(self):
        card = krdx.decode_card(b"\x00\xd8" * 128, TODAY)
        self.assertEqual("unknown", card["card_type"])
        self.assertEqual("\ufffd", card["card_type_code"])
        json.dumps(card, ensure_ascii=False).encode("utf-8")

    def test_id_number_check(self):
        for number, valid in (("11010519491231002X", True), ("999999198001010011", True),
                              ("999999198001010016", False), ("11010519491231002", False),
                              ("１１０１０５１９４９１２３１００２X", False)):
            self.assertEqual(valid, krdx.is_valid_id_number(number), number)


@needs_reader
class ConversationTest(unittest.TestCase):
    def setUp(self):
        self.conversations = []

    def tearDown(self):
        for conversation in self.conversations:
            conversation.reader.close()

    def talk(self, answers):
        conversation = Conversation(answers)
        self.conversations.append(conversation)
        return conversation

    def test_beep_sends_the_16_bits_low_byte_first(self):
        c = self.talk({11: (OK, b"")})
        c.reader.beep(0x1234)
        self.assertEqual([(11, "3412")], c.sent())
        self.assertTrue(c.fake.commands[0].checksum_ok)
        self.assertEqual(0, c.reader.error_code)
        c.reader.beep(0xFFFF)
        self.assertEqual((11, "ffff"), c.sent()[-1])

    def test_beep_parameter_beyond_16_bits_is_refused_before_the_reader(self):
        c = self.talk({11: (OK, b"")})
        for parameter in (100000, 0x10000, 0x51234, -1, True, 1.5, "10"):
            with self.assertRaisesRegex(ValueError, "0 to 65535", msg=repr(parameter)):
                c.reader.beep(parameter)
        self.assertEqual([], c.sent())

    def test_cos_command_before_a_reset_says_no_cpu_card_is_active(self):
        c = self.talk({})
        with self.assertRaises(krdx.NoCpuCardError) as raised:
            c.reader.send_cos_command(bytes.fromhex("0084000008"))
        self.assertIsInstance(raised.exception, krdx.ReaderError)
        self.assertIn("no CPU card is active", str(raised.exception))
        self.assertNotIn("READER_OK", str(raised.exception))
        self.assertEqual([], c.sent())

    def test_card_number_of_a_double_size_card_skips_select(self):
        c = self.talk({1: (OK, b"\x44\x00"), 2: (OK, bytes(range(1, 9)))})
        info = c.reader.get_card_no(krdx.WUPA)
        self.assertEqual([(1, "52"), (2, "")], c.sent())
        self.assertEqual(krdx.CardInfo(card_type=0x0044, uid=bytes(range(1, 9)), sak=b""), info)

    def test_card_number_of_a_single_size_card_selects_with_its_uid(self):
        c = self.talk({1: (OK, b"\x04\x00"), 2: (OK, b"\xde\xad\xbe\xef"), 3: (OK, b"\x20")})
        info = c.reader.get_card_no()
        self.assertEqual([(1, "26"), (2, ""), (3, "deadbeef")], c.sent())
        self.assertEqual(0x0004, info.card_type)
        self.assertEqual(b"\xde\xad\xbe\xef", info.uid)
        self.assertEqual(b"\x20", info.sak)

    def test_long_card_transfer_and_its_whole_answer(self):
        command = bytes(range(100))
        answer = bytes((i * 3) & 0xFF for i in range(100))
        c = self.talk({14: (OK, answer)})
        self.assertEqual(answer, c.reader.send_cpu_command(command, mode=9))
        self.assertEqual([(14, "0064" + command.hex())], c.sent())

    def test_short_card_transfer_carries_the_mode(self):
        c = self.talk({14: (OK, b"\x90\x00")})
        self.assertEqual(b"\x90\x00", c.reader.send_cpu_command(b"\x00\x84\x00\x00\x08", mode=9))
        self.assertEqual([(14, "09050084000008")], c.sent())

    def test_device_number_and_mcu_serial_text(self):
        c = self.talk({31: (OK, b"\x11\x22\x33\x44\x01\x30\x00\x00"),
                       56: (OK, bytes(range(0xA0, 0xAC)))})
        self.assertEqual("R2-U0000300144332211", c.reader.device_no())
        self.assertEqual(bytes(range(0xA0, 0xAC)).hex().upper(), c.reader.mcu_serial_no())

    def test_set_card_type_sends_the_upper_case_letter_then_asks_the_device(self):
        c = self.talk({20: (OK, b""), 31: (OK, b"\x01\x00\x00\x00\x02\x10\x00\x00")})
        c.reader.set_card_type("b")
        self.assertEqual([(20, "42"), (31, "")], c.sent())
        with self.assertRaises(ValueError):
            c.reader.set_card_type("D")

    def test_reader_error_byte_becomes_the_exception_code(self):
        c = self.talk({1: (1, b"\x10")})
        with self.assertRaises(krdx.ReaderError) as raised:
            c.reader.request()
        self.assertEqual(0x10, raised.exception.code)
        self.assertEqual("KRDXRequest", raised.exception.function)
        self.assertEqual(0x10, c.reader.error_code)

    def test_missing_answer_is_error_code_3(self):
        c = self.talk({11: None})
        with self.assertRaises(krdx.ReaderError) as raised:
            c.reader.beep()
        self.assertEqual(3, raised.exception.code)

    def test_identity_card_number_and_its_callback(self):
        calls = []
        c = self.talk({27: (OK, b"\x50" + bytes(11)), 28: (OK, b"\x08"),
                       14: (OK, bytes(range(1, 9)) + b"\x90\x00")})
        c.reader.set_id_callback(lambda: calls.append(1))
        self.assertEqual("0102030405060708", c.reader.id_card_number())
        self.assertEqual([(27, "00"), (28, ""), (14, "07050036000008")], c.sent())
        self.assertEqual(1, len(calls))

    def test_identity_failure_carries_the_tiec_code_and_name(self):
        calls = []
        c = self.talk({27: (OK, b"\x50"), 28: (OK, b"\x08"), 14: (OK, b"\x6a\x82")})
        c.reader.set_id_callback(lambda: calls.append(1))
        with self.assertRaises(krdx.IdentityError) as raised:
            c.reader.id_card_number()
        self.assertEqual(5, raised.exception.code)
        self.assertEqual("TIEC_GET_NO_RESULT", raised.exception.name)
        self.assertEqual(1, len(calls))
        self.assertEqual(5, c.reader.id_error_code)

    def test_exception_in_the_host_pipe_reaches_the_caller(self):
        def broken(direction, data):
            raise RuntimeError("pipe broke")

        reader = krdx.Reader(transfer=broken)
        try:
            with self.assertRaisesRegex(RuntimeError, "pipe broke"):
                reader.beep()
        finally:
            reader.close()


class LifetimeTest(unittest.TestCase):
    def test_closed_reader_refuses_calls(self):
        reader = krdx.Reader(transfer=lambda direction, data: direction == 0 or None)
        self.assertEqual(0, reader.error_code)
        reader.close()
        reader.close()
        self.assertTrue(reader.closed)
        with self.assertRaises(ValueError):
            reader.beep()

    def test_link_that_cannot_open_raises(self):
        # Not a dotted address (a part above 255), so a serial port of that name is tried.
        with self.assertRaises(krdx.OpenError):
            krdx.Reader("300.1.1.1")


if __name__ == "__main__":
    unittest.main()
