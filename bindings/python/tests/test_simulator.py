"""The binding against the simulator program krdx-sim (reader and security-module server)
over real TCP on loopback. Skipped when the build has no simulator."""

import os
import re
import subprocess
import time
import unittest

import krdx

SIMULATOR = os.environ.get("KRDX_SIM")


class Simulator:
    """krdx-sim on free loopback ports; addresses are the HOST:PORT lines it prints."""

    def __init__(self, *arguments, links=1):
        self.process = subprocess.Popen([SIMULATOR, "--port", "0", *arguments],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
        self.addresses = []
        deadline = time.monotonic() + 10
        while len(self.addresses) < links and time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line:
                break
            host, port = line.strip().rsplit(":", 1)
            self.addresses.append((host, int(port)))
        if len(self.addresses) < links:
            self.stop()
            raise RuntimeError("krdx-sim printed no address: " + self.process.stderr.read())

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()


def free_port():
    import socket
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@unittest.skipUnless(SIMULATOR, "no simulator in this build")
class TypeAReaderTest(unittest.TestCase):
    def setUp(self):
        self.sim = Simulator("--card", "a", "--device-type", "0x1003",
                             "--device-serial", "0xA1B2C3D4")
        host, port = self.sim.addresses[0]
        self.reader = krdx.Reader(host, port, link_timeout=2)

    def tearDown(self):
        self.reader.close()
        self.sim.stop()

    def test_reader_information(self):
        self.assertEqual("R5-U00001003a1b2c3d4", self.reader.device_no())
        self.reader.beep(10)
        self.assertEqual(0, self.reader.error_code)

    def test_card_number(self):
        info = self.reader.get_card_no()
        self.assertEqual(4, len(info.uid))
        self.assertNotEqual(b"\x00" * 4, info.uid)
        self.assertEqual(0, self.reader.error_code)


@unittest.skipUnless(SIMULATOR, "no simulator in this build")
class CpuCardTest(unittest.TestCase):
    def setUp(self):
        self.sim = Simulator("--card", "cpu")
        self.reader = krdx.Reader(*self.sim.addresses[0], link_timeout=2)

    def tearDown(self):
        self.reader.close()
        self.sim.stop()

    def test_step_by_step_selection_then_activation_and_apdus(self):
        card_type = self.reader.request(krdx.REQA)
        uid = self.reader.anticoll(card_type)
        self.assertEqual(4, len(uid))
        self.assertEqual(1, len(self.reader.select(uid)))
        ats = self.reader.reset_cpu_card(select=False)
        self.assertEqual(len(ats), ats[0])            # TL counts the whole ATS
        challenge = self.reader.send_cos_command(bytes.fromhex("0084000008"))
        self.assertEqual(10, len(challenge))
        self.assertEqual(b"\x90\x00", challenge[-2:])

    def test_reset_selects_by_itself_and_long_answers_are_chained_back_whole(self):
        ats = self.reader.reset_cpu_card()
        self.assertEqual(len(ats), ats[0])
        # An answer longer than one block of the card comes back in one piece.
        answer = self.reader.send_cos_command(bytes.fromhex("00b0000010"))
        self.assertGreater(len(answer), 64)
        self.assertEqual(b"\x90\x00", answer[-2:])


@unittest.skipUnless(SIMULATOR, "no simulator in this build")
class TypeBCardTest(unittest.TestCase):
    def test_request_and_select(self):
        sim = Simulator("--card", "b", "--mcu-serial", "00112233445566778899AABB")
        try:
            with krdx.Reader(*sim.addresses[0], link_timeout=2) as reader:
                reader.set_card_type("b")
                atqb = reader.request_b()
                self.assertEqual(0x50, atqb[0])        # ISO/IEC 14443-3 ATQB
                self.assertTrue(reader.select_b())
                self.assertEqual("00112233445566778899AABB", reader.mcu_serial_no())
        finally:
            sim.stop()


@unittest.skipUnless(SIMULATOR, "no simulator in this build")
class NoCardTest(unittest.TestCase):
    def test_empty_field_raises_the_readers_error(self):
        sim = Simulator("--card", "none")
        try:
            with krdx.Reader(*sim.addresses[0], link_timeout=2) as reader:
                with self.assertRaises(krdx.ReaderError) as raised:
                    reader.request()
                self.assertNotIn(raised.exception.code, (0, 1, 3, 4, 5))
                # The exception says what the code means and what to do.
                self.assertEqual("READER_NO_CARD", raised.exception.name)
                self.assertIn("place the card", raised.exception.sentence)
                self.assertIn("place the card", str(raised.exception))
                with self.assertRaises(krdx.IdentityError) as raised:
                    reader.id_card_number()
                self.assertEqual("TIEC_REQUESTB", raised.exception.name)
                self.assertIn("place the card", raised.exception.sentence)
                self.assertIn("READER_NO_CARD", str(raised.exception))
        finally:
            sim.stop()


@unittest.skipUnless(SIMULATOR, "no simulator in this build")
class IdentityReadTest(unittest.TestCase):
    def setUp(self):
        self.sim = Simulator("--card", "id", "--server-port", "0", links=2)
        reader_address, self.server = self.sim.addresses
        self.reader = krdx.Reader(*reader_address, link_timeout=2)

    def tearDown(self):
        self.reader.close()
        self.sim.stop()

    def test_identity_read_returns_decoded_fields_and_the_jpeg(self):
        notifications = []
        self.reader.set_id_callback(lambda: notifications.append(1))
        card = self.reader.read_identity(*self.server, timeout=5)

        self.assertEqual(0, self.reader.id_error_code)
        self.assertIsInstance(card, krdx.IdentityCard)
        self.assertEqual(("resident", ""), (card.card_type, card.card_type_code))
        self.assertTrue(card.name)
        self.assertIn(card.sex_code, ("1", "2"))
        self.assertEqual({"1": "男", "2": "女"}[card.sex_code], card.sex)
        self.assertRegex(card.nation_code, r"^\d\d$")
        self.assertEqual("汉", card.nation)
        self.assertRegex(card.id_number, r"^\d{17}[\dX]$")
        self.assertTrue(card.id_number_valid)
        self.assertFalse(card.expired)
        # The card's own consistency: the birth date is inside the id number.
        self.assertEqual(card.birth_date, card.id_number[6:14])
        self.assertEqual(card.birth_date, card.birth)    # the older names still answer
        self.assertEqual(card.issuing_authority, card.authority)
        self.assertRegex(card.valid_from, r"^\d{8}$")
        self.assertTrue(card.address and card.issuing_authority)
        self.assertEqual(1024, len(card.photo_wlt))
        self.assertEqual(krdx.encode_card_text(
            name=card.name, sex=card.sex_code, nation=card.nation_code, birth=card.birth_date,
            address=card.address, id_number=card.id_number, authority=card.issuing_authority,
            valid_from=card.valid_from, valid_to=card.valid_to), card.card_text)
        # A complete JPEG file.
        self.assertEqual(b"\xff\xd8", card.jpeg[:2])
        self.assertEqual(b"\xff\xd9", card.jpeg[-2:])
        self.assertGreater(len(notifications), 5)

    def test_card_number_matches_between_calls(self):
        number = self.reader.id_card_number()
        self.assertRegex(number, r"^[0-9a-f]{16}$")
        self.assertEqual(number, self.reader.id_card_number())

    def test_server_that_does_not_answer(self):
        with self.assertRaises(krdx.IdentityError) as raised:
            self.reader.read_identity("127.0.0.1", free_port(), timeout=1)
        self.assertEqual(24, raised.exception.code)
        self.assertEqual("TIEC_CONNECT_SERVER", raised.exception.name)
        self.assertEqual(24, self.reader.id_error_code)

    def test_ports_outside_the_tcp_range_are_refused_before_the_library(self):
        # Cut to 16 bits each of these would reach the simulator's own ports.
        reader_port, server_port = self.sim.addresses[0][1], self.server[1]
        for port in (reader_port + 65536, -1, 99999):
            with self.subTest(reader_port=port):
                with self.assertRaises(ValueError):
                    krdx.Reader("127.0.0.1", port)
        for port in (server_port + 65536, 0, -server_port):
            with self.subTest(server_port=port):
                with self.assertRaises(ValueError):
                    self.reader.read_identity("127.0.0.1", port, timeout=1)

    def test_server_address_that_is_not_dotted(self):
        with self.assertRaises(krdx.IdentityError) as raised:
            self.reader.read_identity("localhost", self.server[1], timeout=1)
        self.assertEqual("TIEC_IPADDRESS", raised.exception.name)


CLI = os.environ.get("KRDX_CLI")

# Each card the simulator serves, with fields its reading must give.
LAYOUTS = {
    "id:J": (krdx.HkMacaoTaiwanCard, {
        "card_type": "hk_macao_taiwan", "card_type_code": "J", "name": "陈示例", "sex": "女",
        "id_number": "810000199002150021", "id_number_valid": True, "pass_number": "H99999999",
        "issue_count": "01", "expired": False}),
    "id:I": (krdx.ForeignPermanentCard, {
        "card_type": "foreign_permanent", "card_type_code": "I",
        "english_name": "SAMPLE, ALEXANDRA EXAMPLE", "chinese_name": "沙示例",
        "nationality_code": "CAN", "nationality": "加拿大", "nationality_en": "Canada",
        "permit_number": "CAN999985010115", "expired": False}),
    "id:X": (krdx.UnknownCard, {"card_type": "unknown", "card_type_code": "X"}),
    "id:expired": (krdx.IdentityCard, {
        "card_type": "resident", "name": "李过期", "valid_to": "20200101", "expired": True,
        "id_number_valid": True}),
}


@unittest.skipUnless(SIMULATOR, "no simulator in this build")
class CardLayoutsTest(unittest.TestCase):
    """Each kind of card read end to end, and decoded as krdx id-read --json decodes it."""

    def test_each_card_in_its_own_layout(self):
        for kind, (card_class, expected) in LAYOUTS.items():
            with self.subTest(kind=kind):
                sim = Simulator("--card", kind, "--server-port", "0", links=2)
                try:
                    reader_address, server = sim.addresses
                    with krdx.Reader(*reader_address, link_timeout=2) as reader:
                        card = reader.read_identity(*server, timeout=5)
                    self.assertIsInstance(card, card_class)
                    for key, value in expected.items():
                        self.assertEqual(value, getattr(card, key), key)
                    self.assertEqual(b"\xff\xd8", card.jpeg[:2])
                    if CLI:
                        self.assertEqual(self.cli_card(sim), card.as_dict())
                finally:
                    sim.stop()

    def cli_card(self, sim):
        """The card fields of krdx id-read --json against the same simulator."""
        import json
        import tempfile
        (host, port), (server_host, server_port) = sim.addresses
        with tempfile.TemporaryDirectory() as out:
            run = subprocess.run([CLI, "id-read", "--json", "--server",
                                  "%s:%d" % (server_host, server_port), "--out", out,
                                  "--port", host, "--vid", str(port)],
                                 capture_output=True, text=True, timeout=30)
        self.assertEqual(0, run.returncode, run.stderr)
        answer = json.loads(run.stdout)
        for key in ("ok", "jpeg_length", "photo_jpg", "photo_wlt", "text_bin"):
            del answer[key]
        return answer


if __name__ == "__main__":
    unittest.main()
