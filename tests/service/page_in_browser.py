#!/usr/bin/env python3
"""The service's page in a real browser (headless Chromium through chromedriver).

Starts krdx-sim (reader with an empty field, security-module server, control port) and
krdx serve on free loopback ports, then: a read with no card shows the failure in plain
words; placing the identity card makes the page read it by itself; the read button reads
it again; the name and the 102-pixel photo appear; each other card of the simulator
(J, I, an unknown letter, an expired card) shows in its own layout, the expired one marked. Saves screenshots as artefacts, and
checks that the service's log holds no personal data and that SIGTERM stops it cleanly.
"""
import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

NAME = "张示例"
ID_NUMBER = "999999198001010011"

# The simulator's other cards: each shown in its own layout, with the field that must
# appear and, for each, the card's head and marks. (kind, field id, its text, title, expired)
OTHER_CARDS = [
    ("id:J", "field-j-pass", "H99999999", "港澳台居民居住证", False,
     {"field-j-name": "陈示例", "field-j-number": "810000199002150021", "field-j-count": "01"}),
    ("id:I", "field-i-english-name", "SAMPLE, ALEXANDRA EXAMPLE",
     "中华人民共和国外国人永久居留身份证", False,
     {"field-i-chinese-name": "沙示例", "field-i-nationality": "加拿大 Canada (CAN)",
      "field-i-number": "CAN999985010115"}),
    ("id:X", "field-u-code", "X", "未知版式的证件", False, {}),
    ("id:expired", "field-name", "李过期", "中华人民共和国居民身份证", True,
     {"field-valid": "2000.01.01 – 2020.01.01"}),
]


def read_line(process, timeout=10):
    deadline = time.monotonic() + timeout
    line = b""
    os.set_blocking(process.stdout.fileno(), False)
    while time.monotonic() < deadline:
        chunk = process.stdout.read(1)
        if chunk:
            if chunk == b"\n":
                return line.decode().rstrip("\r")  # krdx.exe ends its lines with CRLF
            line += chunk
        else:
            if process.poll() is not None:
                break
            time.sleep(0.01)
    raise RuntimeError("no line from %s" % process.args[0])


def control(address, command):
    host, port = address.rsplit(":", 1)
    with socket.create_connection((host, int(port)), timeout=5) as s:
        s.sendall((command + "\n").encode())
        answer = s.makefile().readline().strip()
    if not answer.startswith("ok"):
        raise RuntimeError("control %r: %s" % (command, answer))


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--window-size=1000,1000", "--user-data-dir=" + profile, "--lang=zh-CN"):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--krdx", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--artefacts", required=True)
    # Wine hands SIGINT to a Windows program's console handler (Ctrl+C); SIGTERM kills it.
    parser.add_argument("--stop-signal", default="SIGTERM", choices=["SIGTERM", "SIGINT"])
    args = parser.parse_args()
    os.makedirs(args.artefacts, exist_ok=True)

    sim = subprocess.Popen([args.sim, "--port", "0", "--card", "none", "--server-port", "0",
                            "--control-port", "0"], stdout=subprocess.PIPE)
    log_path = os.path.join(args.artefacts, "service-page.log")
    serve = None
    browser = None
    try:
        reader = read_line(sim)
        server = read_line(sim)
        control_address = read_line(sim).split(" ", 1)[1]
        with open(log_path, "wb") as log:
            serve = subprocess.Popen(
                [args.krdx, "serve", "--port", "127.0.0.1", "--vid", reader.rsplit(":", 1)[1],
                 "--link-timeout", "1", "--server", server, "--listen", "127.0.0.1:0",
                 "--poll-ms", "100"], stdout=subprocess.PIPE, stderr=log)
        url = read_line(serve)
        print("page at", url)

        with tempfile.TemporaryDirectory() as profile:
            browser = start_browser(profile)
            wait = WebDriverWait(browser, 15)
            text = lambda element_id: browser.find_element(By.ID, element_id).text
            browser.get(url)
            wait.until(lambda b: "Reader ready" in text("reader-text"))

            # No card yet: the failure in plain words, with its name.
            browser.find_element(By.ID, "read-button").click()
            wait.until(lambda b: b.find_element(By.ID, "error").is_displayed())
            assert text("error-name") == "TIEC_REQUESTB", text("error-name")
            assert text("error-message"), "no message"
            browser.save_screenshot(os.path.join(args.artefacts, "service-page-failure.png"))

            # The card placed: the page reads it by itself.
            control(control_address, "place id a")
            wait.until(lambda b: text("field-name") == NAME)
            photo_width = lambda b: b.execute_script(
                "const i = document.getElementById('photo'); return i.complete ? i.naturalWidth : 0;")
            wait.until(lambda b: photo_width(b) == 102)
            assert not browser.find_element(By.ID, "error").is_displayed()
            print("auto-read:", text("field-name"), text("field-number"))

            # Cleared, then read with the button.
            browser.find_element(By.ID, "clear-button").click()
            assert text("field-name") == "—"
            browser.find_element(By.ID, "read-button").click()
            wait.until(lambda b: text("field-name") == NAME)
            wait.until(lambda b: photo_width(b) == 102)
            assert text("field-number") == ID_NUMBER, text("field-number")
            assert "ms" in text("elapsed"), text("elapsed")
            shot = os.path.join(args.artefacts, "service-page.png")
            browser.save_screenshot(shot)
            print("screenshot:", shot)

            # "Done: the card may be taken away" until the removal shows.
            done_hint = text("hint")
            control(control_address, "remove")
            wait.until(lambda b: "taken away" in text("hint"))
            wait.until(lambda b: text("hint") != done_hint)
            assert not browser.find_element(By.ID, "expired-mark").is_displayed()

            for kind, field, value, title, expired, others in OTHER_CARDS:
                browser.find_element(By.ID, "clear-button").click()
                control(control_address, "place " + kind)
                try:
                    wait.until(lambda b: text(field) == value)
                except Exception:
                    browser.save_screenshot(os.path.join(args.artefacts, "service-page-timeout.png"))
                    raise RuntimeError("%s: %s is %r, not %r" % (kind, field, text(field), value))
                wait.until(lambda b: photo_width(b) == 102)
                assert text("card-title") == title, text("card-title")
                for other, expected in others.items():
                    assert text(other) == expected, (other, text(other))
                shown = [block.get_attribute("data-layout") for block in
                         browser.find_elements(By.CSS_SELECTOR, "#card [data-layout]")
                         if block.is_displayed()]
                assert len(shown) == 1, shown
                mark = browser.find_element(By.ID, "expired-mark").is_displayed()
                assert mark == expired, (kind, mark)
                if kind == "id:X":
                    assert text("field-u-text").startswith("EXAMPLE, UNKNOWN LAYOUT"), text("field-u-text")
                    assert not browser.find_element(By.ID, "field-name").is_displayed()
                shot = os.path.join(args.artefacts, "service-page-%s.png" % kind.replace(":", "-"))
                browser.save_screenshot(shot)
                print("screenshot:", shot)
                done_hint = text("hint")
                control(control_address, "remove")
                wait.until(lambda b: text("hint") != done_hint)
            browser.quit()
            browser = None

        serve.send_signal(getattr(signal, args.stop_signal))
        code = serve.wait(timeout=10)
        serve = None
        assert code == 0, "krdx serve exited with %d" % code
        with open(log_path, encoding="utf-8", errors="replace") as log:
            logged = log.read()
        assert "POST /api/v1/identity/read 200" in logged, logged
        for personal in (NAME, ID_NUMBER, "陈示例", "SAMPLE, ALEXANDRA", "李过期"):
            assert personal not in logged, "personal data in the log"
        print("1 passed, 0 failed")
        return 0
    finally:
        if browser is not None:
            browser.quit()
        for process in (serve, sim):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()


if __name__ == "__main__":
    sys.exit(main())
