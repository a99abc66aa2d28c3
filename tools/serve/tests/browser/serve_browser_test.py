#!/usr/bin/python3
"""`korvane serve` in a real headless browser.

Starts the server over a copy of the sample printer, opens the page as --open does (through the
file that it hands the desktop's opener) and then, in another tab, the new address it prints for
another browser in Chromium (through chromedriver); sees the spent address refused and another
server on this host receive nothing that opens the API once the page has visited it; edits an integer, a string and the substitution table, sees the page's own
check refuse a bad value, reviews the diff, applies it, reads the result, and checks with
`korvane get` that the printer's .reg file holds the new values. Then a change made meanwhile with
the command line is kept and shown, and an export file is imported through the page. With --screenshot FILE it saves
the page, with the diff on review, as a PNG.

    serve_browser_test.py KORVANE_BINARY SAMPLE_REG [--screenshot FILE]
"""

import argparse
import http.server
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as ready
from selenium.webdriver.support.ui import WebDriverWait

PRINTER = "Receipt Printer"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1280,900", "--user-data-dir=" + profile):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox does not run as root
    driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    return webdriver.Chrome(service=Service(driver), options=options)


def row(browser, key):
    return browser.find_element(By.CSS_SELECTOR, '#groups tr[data-key="%s"]' % key)


def type_into(field, text):
    """Replaces the field's text by keystrokes, so that the page sees each edit."""
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(Keys.DELETE)
    if text:
        field.send_keys(text)


# (key, type, the value as the page's editor makes it, the same value as JSON for the server)
BAD_VALUES = [
    ("layout", "kValueLayout", 'parseHex("00", RECORD_BYTES)', "00"),
    ("command.cut.0", "kArrayByte", 'parseHex("1d5")', "1d5"),
    ("command.cut.0", "kArrayByte", 'parseHex("1g")', "1g"),
    ("command.cut.0", "kArrayByte", 'parseHex("")', ""),
    ("udp.Options", "kArrayInteger", "[]", []),
    ("font.placeholder", "kValueString", '"a\\u0000b"', "a\u0000b"),
    ("font.TTFSubstitutes", "kArrayFontPair", '[["Arial", ""]]', [["Arial", ""]]),
    ("font.TTFSubstitutes", "kArrayFontPair",
     'eachElement([["' + "x" * 32 + '", "A"]], (pair) => [checkFontName(pair[0], "face name"), '
     'checkFontName(pair[1], "device font name")])', [["x" * 32, "A"]]),
]


def compare_messages(browser):
    for key, kind, page_value, server_value in BAD_VALUES:
        page = browser.execute_script(
            "try { checkWritable(arguments[0], arguments[1], %s); return null; }"
            " catch (failure) { return failure.message; }" % page_value, key, kind)
        check(page, "the page takes a bad %s for %s" % (kind, key))
        server = browser.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "request('/api/plan', {printer: arguments[0], settings: [arguments[1]]})"
            ".then(() => done(null), (failure) => done(failure.problems[0] || failure.message));",
            PRINTER, {"key": key, "type": kind, "value": server_value})
        check(server and server.endswith(": " + page),
              "for %s: the page says %r, the server %r" % (key, page, server))
    browser.get_log("browser")  # the refusals asked for here; reading the log empties it


class OtherServer:
    """Another web server on this host, on a port of its own, that notes every request's path and
    headers, as a hostile local program would."""

    def __init__(self):
        seen = self.seen = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # pylint: disable=invalid-name
                seen.append((self.path, dict(self.headers.items())))
                body = b"<!DOCTYPE html><title>another server</title><p>another server"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *_):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def status_of(url, headers):
    request = urllib.request.Request(url, headers=headers)
    try:
        with urllib.request.urlopen(request, timeout=20) as response:
            return response.status
    except urllib.error.HTTPError as refused:
        return refused.code


def check_other_server(browser, wait, host, token):
    """The page visits another server on this host: what that server receives neither holds the
    address's token or the session nor, replayed to this server, opens its API."""
    other = OtherServer()
    try:
        session = browser.execute_script("return sessionStorage.getItem('korvane-session')")
        check(session, "the page keeps no session")
        browser.execute_script("location.href = arguments[0]", other.url + "visited")
        wait.until(lambda _: other.seen)
        browser.back()
        for path, headers in other.seen:
            text = path + repr(headers)
            check(token not in text and session not in text,
                  "another server received the secret: %s %r" % (path, headers))
            replayed = {name: value for name, value in headers.items()
                        if name.lower() not in ("host", "connection")}
            replayed["Host"] = host
            status = status_of("http://%s/api/printers" % host, replayed)
            check(status == 403, "another server's request opens the API (%d): %r" % (status, headers))
    finally:
        other.close()


def wait_for_page(wait):
    wait.until(ready.presence_of_element_located(
        (By.CSS_SELECTOR, '#groups tr[data-key="printer.width"]')))


def tool(binary, store, *arguments):
    result = subprocess.run([binary, "--store", store, *arguments], capture_output=True, text=True,
                            timeout=60)
    check(result.returncode == 0, "korvane %s failed: %s" % (" ".join(arguments), result.stderr))
    return result.stdout


def run(binary, sample, screenshot, work):  # pylint: disable=too-many-locals,too-many-statements
    store = os.path.join(work, "printers")
    os.makedirs(store)
    shutil.copy(sample, store)
    # --open hands the desktop's opener a file that forwards to the address: a stand-in opener
    # notes that file, which the browser then opens as the desktop's would.
    opener = os.path.join(work, "opener")
    opened = os.path.join(work, "opened")
    os.makedirs(opener)
    with open(os.path.join(opener, "xdg-open"), "w", encoding="utf-8") as file:
        file.write('#!/bin/sh\necho "$1" > "%s.tmp" && mv "%s.tmp" "%s"\n' % ((opened,) * 3))
    os.chmod(os.path.join(opener, "xdg-open"), 0o700)
    environment = dict(os.environ, PATH=opener + os.pathsep + os.environ.get("PATH", ""))
    server = subprocess.Popen([binary, "--store", store, "serve", "--port", "0", "--open"],
                              stdout=subprocess.PIPE, text=True, env=environment)
    browser = None
    try:
        line = server.stdout.readline()
        address = re.search(r"http://(127\.0\.0\.1:\d+)/#token=([0-9a-f]{64})", line)
        check(address, "no address printed: %r" % line)
        host, token = address.group(1), address.group(2)
        browser = start_browser(os.path.join(work, "profile"))
        # The page renders its table anew after each apply: a row found just before may be gone.
        wait = WebDriverWait(browser, 20, ignored_exceptions=(StaleElementReferenceException,))
        wait.until(lambda _: os.path.exists(opened))
        with open(opened, encoding="utf-8") as file:
            browser.get("file://" + file.read().strip())
        wait_for_page(wait)
        check("token" not in browser.current_url,
              "--open leaves the token in the address bar: " + browser.current_url)
        # The browser has spent the address: the server prints a new one for another browser.
        next_address = None
        while next_address is None:
            line = server.stdout.readline()
            check(line, "no new address printed")
            next_address = re.search(r"for another browser, open (http://\S+/#token=[0-9a-f]{64})",
                                     line)
        check(token not in next_address.group(1), "the new address is the old one")
        # The spent address, in a tab without a session, is refused and says why.
        browser.switch_to.new_window("tab")
        browser.get(address.group(0))
        wait.until(lambda _: "opened already" in browser.find_element(By.ID, "status").text)
        browser.close()
        # The new one, in another tab, opens a session of its own.
        browser.switch_to.window(browser.window_handles[0])
        browser.switch_to.new_window("tab")
        browser.get(next_address.group(1))
        wait_for_page(wait)
        check(browser.current_url == "http://%s/" % host,
              "the token stays in the address bar: " + browser.current_url)
        check(browser.find_element(By.ID, "printer").get_attribute("value") == PRINTER,
              "the printer is not chosen")
        check_other_server(browser, wait, host, token)
        # Back on the page, reloaded: the tab keeps its session.
        wait_for_page(wait)

        # The filter box narrows the list to the matching settings.
        type_into(browser.find_element(By.ID, "filter"), "cutter.")
        check(not row(browser, "printer.width").is_displayed(), "the filter does not hide others")
        check(row(browser, "cutter.DocBegin.Mode").is_displayed(), "the filter hides a match")
        type_into(browser.find_element(By.ID, "filter"), "")

        # The page's checks give the messages that the server, as the command line, gives.
        compare_messages(browser)

        # The page's own check, with the command line's message.
        width = row(browser, "printer.width").find_element(By.CSS_SELECTOR, "td.editor input")
        type_into(width, "3000000000")
        message = row(browser, "printer.width").find_element(By.CSS_SELECTOR, ".error").text
        check(message == '"3000000000" is outside the 32-bit range', "integer check: %r" % message)
        type_into(width, "640")
        check(row(browser, "printer.width").find_element(By.CSS_SELECTOR, ".error").text == "",
              "the message stays after a good value")

        placeholder = row(browser, "font.placeholder").find_element(By.CSS_SELECTOR, "td.editor input")
        type_into(placeholder, "Counter")

        # The substitution table: a device font changed, the last pair removed, a pair added.
        table = row(browser, "font.TTFSubstitutes")
        pairs = table.find_elements(By.CSS_SELECTOR, "td.editor .list-row")
        check(len(pairs) == 3, "the table shows %d pairs" % len(pairs))
        type_into(pairs[0].find_elements(By.CSS_SELECTOR, "input")[1], "Font B")
        pairs[2].find_element(By.CSS_SELECTOR, "button").click()
        table.find_element(By.CSS_SELECTOR, "button.add").click()
        added = table.find_elements(By.CSS_SELECTOR, "td.editor .list-row")[-1]
        names = added.find_elements(By.CSS_SELECTOR, "input")
        type_into(names[0], "A face name much longer than thirty-one")
        message = table.find_element(By.CSS_SELECTOR, ".error").text
        check("is longer than 31 UTF-16 code units" in message, "font name check: %r" % message)
        type_into(names[0], "Verdana")
        type_into(names[1], "Font A")

        review = browser.find_element(By.ID, "review")
        check(review.text == "Review 3 changes", "review button: %r" % review.text)
        review.click()
        wait.until(ready.visibility_of_element_located((By.ID, "diff")))
        diff = [[cell.text for cell in tr.find_elements(By.TAG_NAME, "td")]
                for tr in browser.find_elements(By.CSS_SELECTOR, "#diff-rows tr")]
        expected = [
            ["printer.width", "kValueInteger", "576", "640"],
            ["font.placeholder", "kValueString", '"Font A"', '"Counter"'],
            ["font.TTFSubstitutes", "kArrayFontPair",
             '[["Arial","Font A"],["Courier New","Font B"],["Times New Roman","Font A"]]',
             '[["Arial","Font B"],["Courier New","Font B"],["Verdana","Font A"]]'],
        ]
        check(diff == expected, "the diff: %r" % diff)
        if screenshot:
            browser.save_screenshot(screenshot)

        browser.find_element(By.ID, "apply").click()
        wait.until(ready.visibility_of_element_located((By.ID, "results")))
        outcomes = {tr.get_attribute("data-key"): tr.find_elements(By.TAG_NAME, "td")[1].text
                    for tr in browser.find_elements(By.CSS_SELECTOR, "#results-rows tr")}
        check(outcomes == {"printer.width": "written", "font.placeholder": "written",
                           "font.TTFSubstitutes": "written"}, "the results: %r" % outcomes)
        check(browser.find_element(By.ID, "status").text == "Written.", "no 'Written.' status")
        wait.until(lambda _: row(browser, "printer.width").find_element(
            By.CSS_SELECTOR, "td.value").text == "640")

        # The printer's file holds what the page wrote.
        check(tool(binary, store, "get", "printer.width") == "640\n", "printer.width not saved")
        check(tool(binary, store, "get", "font.placeholder") == "Counter\n",
              "font.placeholder not saved")
        check(tool(binary, store, "get", "font.TTFSubstitutes") ==
              '[["Arial","Font B"],["Courier New","Font B"],["Verdana","Font A"]]\n',
              "font.TTFSubstitutes not saved")
        # Someone changes the width with the command line while the page shows 640: the page's
        # change of it is not written, and the page says so and shows the new value.
        tool(binary, store, "set", "printer.width", "600")
        type_into(row(browser, "printer.width").find_element(By.CSS_SELECTOR, "td.editor input"),
                  "700")
        browser.find_element(By.ID, "review").click()
        wait.until(ready.visibility_of_element_located((By.ID, "diff")))
        before = browser.find_element(By.CSS_SELECTOR, "#diff-rows tr td:nth-child(3)").text
        check(before == "640\nchanged meanwhile; now 600", "the diff's before: %r" % before)
        browser.find_element(By.ID, "apply").click()
        wait.until(ready.visibility_of_element_located((By.ID, "results")))
        cells = [cell.text for cell in browser.find_elements(By.CSS_SELECTOR, "#results-rows td")]
        check(cells == ["printer.width", "changed meanwhile: not written", "now 600"],
              "the result of a change made meanwhile: %r" % cells)
        wait.until(lambda _: row(browser, "printer.width").find_element(
            By.CSS_SELECTOR, "td.value").text == "600")
        check(tool(binary, store, "get", "printer.width") == "600\n", "printer.width overwritten")

        # Import: the file's diff, then the same apply.
        exported = os.path.join(work, "import.json")
        with open(exported, "w", encoding="utf-8") as file:
            file.write('{"settings":[{"key":"resolution.1.x","type":"kValueInteger","value":180},'
                       '{"key":"printer.width","type":"kValueInteger","value":600}]}')
        browser.find_element(By.ID, "import").send_keys(exported)
        wait.until(ready.visibility_of_element_located((By.ID, "diff")))
        diff = [[cell.text for cell in tr.find_elements(By.TAG_NAME, "td")]
                for tr in browser.find_elements(By.CSS_SELECTOR, "#diff-rows tr")]
        check(diff == [["resolution.1.x", "kValueInteger", "203", "180"]], "import diff: %r" % diff)
        browser.find_element(By.ID, "apply").click()
        wait.until(ready.visibility_of_element_located((By.ID, "results")))
        check(tool(binary, store, "get", "resolution.1.x") == "180\n", "the import was not saved")

        # The refusal of the spent address was asked for; nothing else may have failed.
        errors = [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"
                  and "/api/session" not in entry["message"]]
        check(not errors, "the browser's console: %r" % errors)
    finally:
        if browser is not None:
            browser.quit()
        server.send_signal(signal.SIGINT)
        try:
            status = server.wait(timeout=20)
        except subprocess.TimeoutExpired:
            server.kill()
            raise Failure("the server did not stop on Ctrl-C")
    check(status == 0, "the server ended with status %d" % status)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("sample")
    parser.add_argument("--screenshot")
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="korvane-browser-") as work:
        try:
            run(arguments.binary, arguments.sample, arguments.screenshot, work)
        except Failure as failure:
            print("FAIL: %s" % failure)
            return 1
    print("serve_browser_test: each address opened one session and another local server got "
          "nothing of it; the page wrote three edits and an import to the printer's file, "
          "and kept a change made meanwhile")
    return 0


if __name__ == "__main__":
    sys.exit(main())
