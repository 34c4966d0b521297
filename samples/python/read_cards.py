"""Reads the Type A card's UID and then the identity card through the security-module server:
a resident identity card, a residence permit of Hong Kong, Macao and Taiwan residents (J) or
a foreign permanent resident ID card (I), each with its own fields.

Usage: python3 read_cards.py [READER_HOST READER_PORT SERVER_HOST SERVER_PORT]
The package krdx comes with the Debian package, or from bindings/python in the source tree.
"""

import ctypes
import sys

import krdx


def print_card(card):
    """The card's main fields; each kind of card has its own (krdx.Card subclasses)."""
    code = " (%s)" % card.card_type_code if card.card_type_code else ""
    print("card type: " + card.card_type + code)
    if isinstance(card, (krdx.IdentityCard, krdx.HkMacaoTaiwanCard)):
        print("name: " + card.name)
        print("id number: " + card.id_number)
        if isinstance(card, krdx.HkMacaoTaiwanCard):
            print("pass number: " + card.pass_number)
        print("sex: %s, born %s" % (card.sex, card.birth_date))
    elif isinstance(card, krdx.ForeignPermanentCard):
        print("english name: " + card.english_name)
        print("chinese name: " + card.chinese_name)
        print("permit number: " + card.permit_number)
        print("nationality: " + card.nationality_code)
        print("nationality names: %s, %s" % (card.nationality, card.nationality_en))
    else:
        print("text: " + card.text)
    if isinstance(card, (krdx.IdentityCard, krdx.HkMacaoTaiwanCard)) and not card.id_number_valid:
        print("the ID number's check digit does not match")
    if not isinstance(card, krdx.UnknownCard):
        print("valid to: %s%s" % (card.valid_to, " (EXPIRED)" if card.expired else ""))


def main(args):
    reader_host = args[0] if len(args) > 0 else "127.0.0.1"
    reader_port = int(args[1]) if len(args) > 1 else 12345
    server_host = args[2] if len(args) > 2 else "127.0.0.1"
    server_port = int(args[3]) if len(args) > 3 else 7100

    # The records are wire formats: a layout of another size would corrupt memory.
    block_size = ctypes.sizeof(krdx.CardParamBlock)
    result_size = ctypes.sizeof(krdx.IdentityResult)
    print("records: CardParamBlock %d bytes, IdentityResult %d bytes" % (block_size, result_size))
    if (block_size, result_size) != (1184, 6440):
        return 2

    notifications = []
    try:
        with krdx.Reader(reader_host, reader_port, link_timeout=2) as reader:
            card = reader.get_card_no()            # CardInfo(card_type, uid, sak)
            print("uid: " + card.uid[:4].hex().upper())
            reader.set_id_callback(lambda: notifications.append(1))
            identity = reader.read_identity(server_host, server_port, timeout=5)
            print_card(identity)
            print("photo: %d bytes of JPEG" % len(identity.jpeg))
            print("notified after %d card commands" % len(notifications))
    except krdx.OpenError:
        print("no reader at %s:%d" % (reader_host, reader_port), file=sys.stderr)
        return 1
    except krdx.ReaderError as error:
        print("reader error %d" % error.code, file=sys.stderr)
        return 1
    except krdx.IdentityError as error:
        print("identity read failed: %s (%d)" % (error.name, error.code), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.stdout.reconfigure(encoding="utf-8")
    sys.exit(main(sys.argv[1:]))
