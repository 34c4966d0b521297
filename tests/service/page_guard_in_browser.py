#!/usr/bin/env python3
"""The service's page against other sites and at a desk, in a real headless Chromium.

- Another site (http://evil.test, mapped to 127.0.0.1, and another port of 127.0.0.1)
  sends the tab to the service's page while an identity card lies on the reader: the page
  reads nothing until the person presses Read card, while a page the person opened
  themselves reads the card by itself; the service's log counts the reads.
- The card taken away clears its data from the page; a page left alone clears them after
  --clear-after; a photo that does not decode says so, on the page and in the docs'
  example for host pages.
- A failure's hint fits its cause: no card, no --server, the reader gone, the
  security-module server down, the service itself gone.
- With --listen 0.0.0.0 and a token, the page works through 127.0.0.1, 127.0.0.2 and the
  computer's network address; #token=... leaves the address bar; the token prompt speaks
  to desk staff; the footer says "this computer only" only when that is true.
Screenshots go to the artefacts folder.
"""
import argparse
import fcntl
import http.server
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from page_in_browser import control, read_line

NAME = "张示例"
TOKEN = "desk-7-token-0123456789"
READ_LINE = "POST /api/v1/identity/read 200"


class Serve:
    """krdx serve in the background, its log in a file of its own."""

    def __init__(self, krdx, args, log_path):
        self.log_path = log_path
        with open(log_path, "wb") as log:
            self.process = subprocess.Popen([krdx, "serve"] + args, stdout=subprocess.PIPE, stderr=log)
        self.url = read_line(self.process)

    def log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return log.read()

    def reads(self):
        return self.log().count(READ_LINE)

    def kill(self):
        # (page_in_browser.py checks the clean stop on SIGTERM; killing spares the wait for
        # the browser's idle kept-alive connections.)
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class Sim:
    """krdx-sim with its reader, security-module server and control port."""

    def __init__(self, sim, extra):
        self.process = subprocess.Popen([sim, "--port", "0", "--server-port", "0", "--control-port", "0"] + extra,
                                        stdout=subprocess.PIPE)
        self.reader_port = read_line(self.process).rsplit(":", 1)[1]
        self.server = read_line(self.process)
        self.control = read_line(self.process).split(" ", 1)[1]

    def reader_args(self):
        return ["--port", "127.0.0.1", "--vid", self.reader_port, "--link-timeout", "1"]

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


DOCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "service.md")


def docs_example():
    """The JavaScript example of docs/service.md's "From a host page on another origin"."""
    with open(DOCS, encoding="utf-8") as f:
        text = f.read()
    section = text.split("## From a host page on another origin", 1)[1]
    return section.split("```js\n", 1)[1].split("```", 1)[0]


class ForeignSite(http.server.BaseHTTPRequestHandler):
    """Another web site. /?to=URL sends the tab to URL; /host?port=P is a host page that
    runs the docs' example against the service on port P."""

    def do_GET(self):
        if self.path.startswith("/host?port="):
            example = docs_example().replace("18088", self.path.split("=", 1)[1])
            body = ("<!doctype html><meta charset='utf-8'><title>host</title><div id='name'></div>"
                    "<img id='photo'><script>%s\nreadIdentityCard().then(() => { document.title = 'done'; },"
                    " (e) => { document.title = 'failed: ' + e; });</script>" % example).encode()
        else:
            target = self.path.split("?to=", 1)[1] if "?to=" in self.path else "about:blank"
            body = ("<!doctype html><title>elsewhere</title><script>location.href = %r;</script>" % target).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def network_address():
    """An IPv4 address of this computer that is not a loopback one, or None."""
    for _, name in socket.if_nameindex():
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            try:
                answer = fcntl.ioctl(s.fileno(), 0x8915, struct.pack("256s", name.encode()[:15]))  # SIOCGIFADDR
            except OSError:
                continue
        address = socket.inet_ntoa(answer[20:24])
        if not address.startswith("127."):
            return address
    return None


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--window-size=1000,1000", "--user-data-dir=" + profile, "--lang=zh-CN",
                 "--host-resolver-rules=MAP evil.test 127.0.0.1"):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class Page:
    def __init__(self, browser, artefacts):
        self.b = browser
        self.artefacts = artefacts
        self.wait = WebDriverWait(browser, 20, poll_frequency=0.05)

    def text(self, element_id):
        return self.b.find_element(By.ID, element_id).text

    def shown(self, element_id):
        return self.b.find_element(By.ID, element_id).is_displayed()

    def until(self, condition, what):
        self.wait.until(lambda b: condition(), message=what)

    def click(self, element_id):
        self.b.find_element(By.ID, element_id).click()

    def shot(self, name):
        path = os.path.join(self.artefacts, "service-page-guard-%s.png" % name)
        self.b.save_screenshot(path)
        print("screenshot:", path)

    def ready(self):
        self.until(lambda: "Reader ready" in self.text("reader-text"), "reader ready")


def foreign_sites_cannot_make_it_read(page, krdx, sim, site, artefacts):
    serve = Serve(krdx, sim.reader_args() + ["--server", sim.server, "--listen", "127.0.0.1:0", "--poll-ms", "100"],
                  os.path.join(artefacts, "service-page-guard-foreign.log"))
    try:
        control(sim.control, "place id")
        b = page.b
        # The card lies on the reader as another site sends the tab to the service's page:
        # by a host name of its own (cross-site) and from another port (same-site).
        foreign = ["http://evil.test:%d/?to=%s" % (site.server_address[1], serve.url),
                   "http://127.0.0.1:%d/?to=%s" % (site.server_address[1], serve.url)]
        tabs = []
        for i, address in enumerate(foreign):
            if i:
                b.switch_to.new_window("tab")
            b.get(address)
            page.until(lambda: b.current_url == serve.url, "sent to the service's page")
            page.ready()
            assert "opened from another web site" in page.text("hint"), page.text("hint")
            tabs.append(b.current_window_handle)
        # The page the person opens themselves reads the card at once: once it has, any
        # read of the other tabs, which loaded before it, would have been logged first.
        # (The card is announced to the first stream only: a foreign tab that listened would
        # have taken it, and this page would wait in vain.)
        b.switch_to.new_window("tab")
        b.get(serve.url)
        own = b.current_window_handle
        try:
            page.until(lambda: page.text("field-name") == NAME, "own page read by itself")
        except Exception:
            shown = []
            for tab in tabs:
                b.switch_to.window(tab)
                shown.append(page.text("field-name"))
            raise AssertionError("the own page did not read; reads logged: %d; the pages other sites "
                                 "opened show: %s" % (serve.reads(), shown))
        page.until(lambda: serve.reads() >= 1, "its read logged")
        assert serve.reads() == 1, serve.log()
        for tab in tabs:
            b.switch_to.window(tab)
            assert page.text("field-name") == "—", "a page another site opened read: " + page.text("field-name")
        b.switch_to.window(tabs[0])
        assert page.shown("local-only"), "the footer should say this computer only"
        page.shot("foreign")

        # The person's press reads, and from then on the page reads by itself.
        page.click("read-button")
        page.until(lambda: page.text("field-name") == NAME, "read on the press")
        assert serve.reads() >= 2, serve.log()

        # The card taken away: its data leave every page that listens.
        control(sim.control, "remove")
        page.until(lambda: page.text("field-name") == "—", "cleared on removal")
        assert "taken away" in page.text("hint"), page.text("hint")
        assert page.b.execute_script("return document.getElementById('photo').hidden")
        b.switch_to.window(own)
        page.until(lambda: page.text("field-name") == "—", "own page cleared on removal")

        for tab in tabs[1:] + [own]:
            b.switch_to.window(tab)
            b.close()
        b.switch_to.window(tabs[0])
        serve.kill()
        logged = serve.log()
        assert NAME not in logged, "personal data in the log"
    finally:
        serve.kill()
    print("foreign sites: no read until the press; cleared on removal")


def a_failed_read_clears_and_its_hint_fits(page, krdx, sim, artefacts):
    closed = free_port()
    no_reader = ["--port", "127.0.0.1", "--vid", str(closed), "--link-timeout", "1"]
    log = os.path.join(artefacts, "service-page-guard-hints.log")
    # A card shown, then a read that fails (no polling: nothing reports the card gone): the
    # card's data go.
    serve = Serve(krdx, sim.reader_args() + ["--server", sim.server, "--listen", "127.0.0.1:0", "--poll-ms", "0"], log)
    try:
        control(sim.control, "place id")
        page.b.get(serve.url)
        page.ready()
        page.click("read-button")
        page.until(lambda: page.text("field-name") == NAME, "read")
        control(sim.control, "remove")
        page.click("read-button")
        page.until(lambda: page.shown("error"), "error shown")
        assert page.text("error-name") == "TIEC_REQUESTB", page.text("error-name")
        assert page.text("error-message"), "no message"
        assert "Place the card flat" in page.text("hint"), page.text("hint")
        assert page.text("field-name") == "—" and page.text("field-number") == "—"
        assert page.b.execute_script("return document.getElementById('photo').hidden")
        page.shot("failure-cleared")
        # An error answer with its Chinese sentence shows both; without, the English alone.
        page.b.execute_script("showError({code: 24, name: 'TIEC_CONNECT_SERVER', message: 'the server "
                              "refused', message_zh: '服务器拒绝了连接'})")
        assert page.text("error-message").split("\n") == ["服务器拒绝了连接", "the server refused"], \
            page.text("error-message")
        page.b.execute_script("showError({code: 24, name: 'TIEC_CONNECT_SERVER', message: 'the server refused'})")
        assert page.text("error-message") == "the server refused", page.text("error-message")
    finally:
        serve.kill()
    # The security-module server down.
    serve = Serve(krdx, sim.reader_args() + ["--server", "127.0.0.1:%d" % closed, "--listen", "127.0.0.1:0",
                                             "--poll-ms", "0"], log)
    try:
        control(sim.control, "place id")
        page.b.get(serve.url)
        page.ready()
        page.click("read-button")
        page.until(lambda: page.shown("error"), "error shown")
        assert page.text("error-name") == "TIEC_CONNECT_SERVER", page.text("error-name")
        assert "security-module server cannot be reached" in page.text("hint"), page.text("hint")
        page.shot("server-down")
    finally:
        serve.kill()
        control(sim.control, "remove")
    cases = [
        (no_reader, "SERVICE_NO_SERVER", "starts the service with --server"),
        (no_reader + ["--server", "127.0.0.1:%d" % closed], "SERVICE_READER_UNAVAILABLE",
         "The reader is not connected"),
    ]
    for args, name, hint in cases:
        serve = Serve(krdx, args + ["--listen", "127.0.0.1:0"], log)
        try:
            page.b.get(serve.url)
            page.until(lambda: "No reader" in page.text("reader-text"), "no reader")
            page.click("read-button")
            page.until(lambda: page.shown("error") and page.text("error-name") == name, name)
            assert hint in page.text("hint"), page.text("hint")
            page.shot(name.lower())
            if name == "SERVICE_READER_UNAVAILABLE":
                serve.kill()  # the service itself gone
                page.click("read-button")
                page.until(lambda: page.text("error-name") == "SERVICE_UNREACHABLE", "unreachable")
                assert "check that krdx serve is running" in page.text("hint"), page.text("hint")
                assert "读卡服务没有响应" in page.text("error-message"), page.text("error-message")
                page.shot("service-gone")
        finally:
            serve.kill()
    print("hints: server down, no --server, reader gone, service gone")


def left_alone_it_clears_and_an_undecodable_photo_says_so(page, krdx, sim_path, site, artefacts):
    # The sample text record with a photo that is no WLT image.
    widths = [15, 1, 2, 8, 35, 18, 15, 8, 8, 18]
    fields = [NAME, "1", "01", "19800101", "示例省示例市测试区模拟路1号", "999999198001010016",
              "示例市公安局测试分局", "20200101", "20400101", ""]
    text = b"".join(f.ljust(w).encode("utf-16-le") for f, w in zip(fields, widths))
    identity = os.path.join(artefacts, "service-page-guard-bad-photo.bin")
    with open(identity, "wb") as f:
        f.write(text + bytes((i * 37) & 0xFF for i in range(1024)))
    sim = Sim(sim_path, ["--identity", identity])
    host = "http://127.0.0.1:%d" % site.server_address[1]
    serve = Serve(krdx, sim.reader_args() + ["--server", sim.server, "--listen", "127.0.0.1:0", "--poll-ms", "100",
                                             "--clear-after", "4", "--allow-origin", host],
                  os.path.join(artefacts, "service-page-guard-idle.log"))
    try:
        # The docs' example on an allowed host page copes with a photo that did not decode.
        page.b.get(host + "/host?port=" + serve.url.rsplit(":", 1)[1].strip("/"))
        page.until(lambda: page.b.title != "host", "the docs' example ran")
        assert page.b.title == "done", page.b.title
        assert page.text("name") == NAME, page.text("name")
        assert "could not be decoded" in page.b.find_element(By.ID, "photo").get_attribute("alt")
        page.b.get(serve.url)
        page.until(lambda: page.text("field-name") == NAME, "read by itself")
        assert "could not be decoded" in page.text("photo-empty"), page.text("photo-empty")
        assert not page.shown("photo")
        page.shot("bad-photo")
        page.until(lambda: page.text("field-name") == "—", "cleared after --clear-after")
        assert "cleared from the screen" in page.text("hint"), page.text("hint")
        assert "could not be decoded" not in page.text("photo-empty"), page.text("photo-empty")
        page.shot("idle-cleared")
    finally:
        serve.kill()
        sim.kill()
    print("idle clearing and undecodable photo")


def network_mode_serves_its_own_page(page, krdx, sim, artefacts):
    with tempfile.NamedTemporaryFile("w", delete=False, dir=artefacts, prefix="token-") as f:
        f.write(TOKEN + "\n")
    os.chmod(f.name, 0o600)
    serve = Serve(krdx, sim.reader_args() + ["--server", sim.server, "--listen", "0.0.0.0:0",
                                             "--token-file", f.name],
                  os.path.join(artefacts, "service-page-guard-network.log"))
    port = serve.url.rsplit(":", 1)[1].strip("/")
    addresses = ["127.0.0.1", "127.0.0.2"] + ([network_address()] if network_address() else [])
    b = page.b
    try:
        control(sim.control, "place id")
        for i, address in enumerate(addresses):
            url = "http://%s:%s/" % (address, port)
            if i == 0:
                # The token in the address: taken, then gone from the address bar and history.
                b.get("data:text/html,before")
                b.get(url + "#token=" + TOKEN)
                page.ready()
                assert "token" not in b.current_url, b.current_url
                b.back()
                assert b.current_url.startswith("data:"), b.current_url
                b.forward()
                page.ready()
                assert "token" not in b.current_url, b.current_url
            else:
                # No token: the prompt for desk staff, a wrong token, then the right one.
                b.get(url)
                page.until(lambda: page.shown("token-box"), "token prompt")
                assert "enter the one your administrator gave you" in page.text("token-box"), page.text("token-box")
                assert "Bearer" not in page.text("token-box") and "Authorization" not in page.text("token-box")
                if i == 1:
                    page.shot("token-prompt")
                    b.find_element(By.ID, "token-input").send_keys("not-the-token-000000")
                    page.click("token-button")
                    page.until(lambda: page.shown("token-box") and page.shown("token-wrong"), "wrong token")
                    page.shot("token-wrong")
                b.find_element(By.ID, "token-input").send_keys(TOKEN)
                page.click("token-button")
                page.ready()
            assert not page.shown("local-only"), "network mode is not this computer only"
            page.click("clear-button")
            page.click("read-button")
            page.until(lambda: page.text("field-name") == NAME or page.shown("error"), "read through " + address)
            assert not page.shown("error"), page.text("error-name")
            print("network mode through", address, "reads")
        page.shot("network")
        b.refresh()  # the token kept for this tab
        page.ready()
        serve.kill()
        assert TOKEN not in serve.log(), "token in the log"
    finally:
        serve.kill()
        control(sim.control, "remove")
        os.remove(f.name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--krdx", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--artefacts", required=True)
    args = parser.parse_args()
    os.makedirs(args.artefacts, exist_ok=True)

    sim = Sim(args.sim, ["--card", "none"])
    site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ForeignSite)
    threading.Thread(target=site.serve_forever, daemon=True).start()
    browser = None
    try:
        with tempfile.TemporaryDirectory() as profile:
            browser = start_browser(profile)
            page = Page(browser, args.artefacts)
            foreign_sites_cannot_make_it_read(page, args.krdx, sim, site, args.artefacts)
            a_failed_read_clears_and_its_hint_fits(page, args.krdx, sim, args.artefacts)
            left_alone_it_clears_and_an_undecodable_photo_says_so(page, args.krdx, args.sim, site, args.artefacts)
            network_mode_serves_its_own_page(page, args.krdx, sim, args.artefacts)
            browser.quit()
            browser = None
        print("4 passed, 0 failed")
        return 0
    finally:
        if browser is not None:
            browser.quit()
        site.shutdown()
        sim.kill()


if __name__ == "__main__":
    sys.exit(main())
