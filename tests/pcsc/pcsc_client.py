"""PC/SC client checks for the end-to-end test, through pyscard's scard layer.

Talks to the test's own pcscd (PCSCLITE_CSOCK_NAME) and changes the network simulator's
field through its control port. Every check names what it expected."""
import os
import socket
import subprocess
import sys
import time

from smartcard import scard

CPU_ATR = [0x3B, 0x80, 0x80, 0x01, 0x01]  # the simulator's ATS 05 78 80 70 02 has no historical bytes
CLASSIC_1K_ATR = [0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06,
                  0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x6A]
SELECT = [0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00]
CHALLENGE = [0x00, 0x84, 0x00, 0x00, 0x08]
CHALLENGE_ANSWER = [0x5A, 0x17, 0xC3, 0x08, 0x9E, 0x41, 0xB2, 0x6D, 0x90, 0x00]
READ_BINARY = [0x00, 0xB0, 0x00, 0x00, 0x00]
GET_UID = [0xFF, 0xCA, 0x00, 0x00, 0x00]
# The longest APDU one ISO/IEC 14443-4 block of the library carries: 256 bytes.
LONGEST = [0x00, 0xD6, 0x00, 0x00, 0xFB] + [0x5A] * 251
PROTOCOLS = scard.SCARD_PROTOCOL_T0 | scard.SCARD_PROTOCOL_T1


def check(condition, what):
    if not condition:
        print("FAILED:", what, file=sys.stderr)
        sys.exit(1)
    print("ok:", what)


def hexes(data):
    return " ".join("%02X" % b for b in data)


def control(line):
    host, port = os.environ["KRDX_SIM_CONTROL"].rsplit(":", 1)
    with socket.create_connection((host, int(port)), timeout=5) as s:
        s.sendall((line + "\n").encode())
        answer = s.makefile().readline().strip()
    check(answer.startswith("ok"), "control '%s' answered %s" % (line, answer))


def wait_state(context, reader, wanted, seconds):
    """Waits until the reader's state has one of the `wanted` bits; the time it took."""
    start = time.monotonic()
    state = scard.SCARD_STATE_UNAWARE
    while time.monotonic() - start < seconds:
        rv, states = scard.SCardGetStatusChange(context, 100, [(reader, state)])
        if rv == scard.SCARD_S_SUCCESS:
            state = states[0][1] & ~scard.SCARD_STATE_CHANGED
            if state & wanted:
                return time.monotonic() - start
        elif rv != scard.SCARD_E_TIMEOUT:
            check(False, "SCardGetStatusChange: %s" % scard.SCardGetErrorMessage(rv))
    return None


def connect(context, reader):
    rv, card, protocol = scard.SCardConnect(context, reader, scard.SCARD_SHARE_SHARED, PROTOCOLS)
    check(rv == scard.SCARD_S_SUCCESS, "SCardConnect to %s: %s" % (reader, scard.SCardGetErrorMessage(rv)))
    return card, protocol


def transmit(card, protocol, apdu):
    rv, answer = scard.SCardTransmit(card, protocol, apdu)
    return rv, answer


def atr_of(card):
    rv, _, _, _, atr = scard.SCardStatus(card)
    check(rv == scard.SCARD_S_SUCCESS, "SCardStatus")
    return atr


def apdus(card, protocol):
    for apdu, expected, what in [
        (SELECT, [0x90, 0x00], "SELECT"),
        (CHALLENGE, CHALLENGE_ANSWER, "GET CHALLENGE"),
        (READ_BINARY, list(range(200)) + [0x90, 0x00], "READ BINARY of 200 bytes (chained answer)"),
        (LONGEST, [0x6D, 0x00], "a 256-byte APDU"),
        (GET_UID, [0x3A, 0x5C, 0x21, 0x9E, 0x90, 0x00], "FF CA 00 00 00 (UID)"),
        ([0xFF, 0xCA, 0x00, 0x00, 0x02], [0x6C, 0x04], "FF CA with a short Le"),
        ([0xFF, 0xCA, 0x05, 0x00, 0x00], [0x6A, 0x81], "FF CA with an unknown P1"),
    ]:
        rv, answer = transmit(card, protocol, apdu)
        check(rv == scard.SCARD_S_SUCCESS and answer == expected,
              "%s answers %s (got %s, %s)" % (what, hexes(expected), hexes(answer),
                                              scard.SCardGetErrorMessage(rv)))
    rv, _ = transmit(card, protocol, LONGEST + [0x00])
    check(rv != scard.SCARD_S_SUCCESS, "a 257-byte APDU fails (%s)" % scard.SCardGetErrorMessage(rv))


def network_reader(context, reader):
    check(wait_state(context, reader, scard.SCARD_STATE_PRESENT, 3) is not None, "CPU card present")
    card, protocol = connect(context, reader)
    check(atr_of(card) == CPU_ATR, "ATR %s built from the ATS" % hexes(CPU_ATR))
    apdus(card, protocol)
    rv = scard.SCardReconnect(card, scard.SCARD_SHARE_SHARED, PROTOCOLS, scard.SCARD_RESET_CARD)[0]
    check(rv == scard.SCARD_S_SUCCESS and atr_of(card) == CPU_ATR, "reset gives the same ATR")
    rv, answer = transmit(card, protocol, SELECT)
    check(rv == scard.SCARD_S_SUCCESS and answer == [0x90, 0x00], "SELECT after the reset")

    control("remove")
    took = wait_state(context, reader, scard.SCARD_STATE_EMPTY, 1.0)
    check(took is not None, "card removal seen within 1 s (%s)" % took)
    rv, _ = transmit(card, protocol, SELECT)
    check(rv == scard.SCARD_W_REMOVED_CARD, "APDU after removal: %s" % scard.SCardGetErrorMessage(rv))
    scard.SCardDisconnect(card, scard.SCARD_LEAVE_CARD)
    control("place cpu")
    took = wait_state(context, reader, scard.SCARD_STATE_PRESENT, 1.0)
    check(took is not None, "card placed again seen within 1 s (%s)" % took)
    card, protocol = connect(context, reader)
    rv, answer = transmit(card, protocol, SELECT)
    check(rv == scard.SCARD_S_SUCCESS and answer == [0x90, 0x00], "SELECT on the card placed again")
    return card, protocol


def simulator_restart(context, reader, card, protocol):
    pid = int(os.environ["KRDX_SIM_PID"])
    os.kill(pid, 15)
    time.sleep(0.3)
    rv, _ = transmit(card, protocol, SELECT)
    check(rv != scard.SCARD_S_SUCCESS, "APDU with the simulator stopped fails (%s)" % scard.SCardGetErrorMessage(rv))
    check(wait_state(context, reader, scard.SCARD_STATE_EMPTY, 2) is not None, "no card while it is stopped")
    scard.SCardDisconnect(card, scard.SCARD_LEAVE_CARD)
    port = os.environ["KRDX_SIM_TCP"].rsplit(":", 1)[1]
    restarted = subprocess.Popen([os.environ["KRDX_SIM"], "--port", port, "--card", "cpu"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The test script stops it at the end by this pid, whatever happens here.
    with open(os.environ["KRDX_MORE_PIDS"], "a") as f:
        f.write("%d\n" % restarted.pid)
    check(wait_state(context, reader, scard.SCARD_STATE_PRESENT, 5) is not None,
          "card seen again after the simulator restarted")
    card, protocol = connect(context, reader)
    rv, answer = transmit(card, protocol, SELECT)
    check(rv == scard.SCARD_S_SUCCESS and answer == [0x90, 0x00], "SELECT after the restart")
    scard.SCardDisconnect(card, scard.SCARD_LEAVE_CARD)


def serial_reader(context, reader):
    check(wait_state(context, reader, scard.SCARD_STATE_PRESENT, 3) is not None, "Type A card on the serial reader")
    card, protocol = connect(context, reader)
    check(atr_of(card) == CLASSIC_1K_ATR, "storage-card ATR of a MIFARE Classic 1K")
    rv, answer = transmit(card, protocol, GET_UID)
    check(rv == scard.SCARD_S_SUCCESS and answer == [0x11, 0x22, 0x33, 0x44, 0x90, 0x00],
          "UID over the serial reader (%s)" % hexes(answer))
    scard.SCardDisconnect(card, scard.SCARD_LEAVE_CARD)


def main():
    rv, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
    check(rv == scard.SCARD_S_SUCCESS, "SCardEstablishContext")
    readers = []
    for _ in range(50):
        rv, readers = scard.SCardListReaders(context, [])
        if len(readers) == 2:
            break
        time.sleep(0.1)
    check(len(readers) == 2, "both readers listed: %s" % readers)
    network = next(r for r in readers if r.startswith("KRDX network"))
    serial = next(r for r in readers if r.startswith("KRDX serial"))
    serial_reader(context, serial)
    card, protocol = network_reader(context, network)
    simulator_restart(context, network, card, protocol)
    scard.SCardReleaseContext(context)


main()
