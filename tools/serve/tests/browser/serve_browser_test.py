#!/usr/bin/python3
"""`korvane serve` in a real headless browser.

Starts the server over copies of the sample printers, opens the page as --open does (through the
file that it hands the desktop's opener) and then, in another tab, the new address it adds to its
address file (its output is no terminal) for another browser in Chromium (through chromedriver);
sees the spent address refused and another
server on this host receive nothing that opens the API once the page has visited it. On the
sample printer it edits an integer, a string, the substitution table and the layout record, sees
the server's check of what was typed refuse bad values (tied to their fields), a late answer of
the check dropped, and Review pressed at once refuse one too, reviews the diff (the record's by
bytes), applies it, reads the result, and checks with `korvane get` that the printer's .reg file
holds the new values. Then changes made meanwhile with the command line: left alone by Apply, the
edit kept in its editor, written over only when the person chooses to. Edits are not lost to
another printer, a page left, or many other page loads; an export file is imported through the
page; an edit the printer already holds is said so and dropped; a tab whose session has ended
takes the newest address pasted into it and keeps its edits; a stopped server is named as such.
The page reflows at 1280, 640 and 320 CSS pixels and at 200 % zoom; a skip link and Alt+R go to
the changes, and each setting says what it is. axe-core checks the page on first load, with an
invalid edit, with the diff and with the result shown. With --screenshot FILE it saves the page,
with the diff on review, as a PNG, and beside it FILE-1280.png, -640, -320 and -zoom-200.

    serve_browser_test.py KORVANE_BINARY SAMPLE_REG --axe AXE_MIN_JS [--screenshot FILE]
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
import time
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as ready
from selenium.webdriver.support.ui import WebDriverWait

PRINTER = "Receipt Printer"
OTHER_PRINTER = "Kitchen"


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


def editor(browser, key, tag="input"):
    return row(browser, key).find_element(By.CSS_SELECTOR, "td.editor " + tag)


def type_into(field, text):
    """Replaces the field's text by keystrokes, so that the page sees each edit."""
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(Keys.DELETE)
    if text:
        field.send_keys(text)


def cells(browser, rows):
    return [[cell.text for cell in tr.find_elements(By.CSS_SELECTOR, "th, td")]
            for tr in browser.find_elements(By.CSS_SELECTOR, rows)]


def active_id(browser):
    return browser.switch_to.active_element.get_attribute("id")


class Axe:
    """axe-core in the page: every rule it has, at every impact, must pass."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as file:
            self.source = file.read()

    def check(self, browser, moment):
        if not browser.execute_script("return typeof axe !== 'undefined'"):
            browser.execute_script(self.source)
        violations = browser.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "const rules = axe.getRules().map((rule) => rule.ruleId);"
            "axe.run(document, {runOnly: {type: 'rule', values: rules}})"
            ".then((results) => done(results.violations.map((violation) =>"
            " [violation.id, violation.impact, violation.nodes.map((node) => node.target.join(' '))"
            ".slice(0, 3)])), (failure) => done([['axe failed', String(failure), []]]));")
        check(not violations, "axe %s: %r" % (moment, violations))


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
    result = subprocess.run([binary, "--store", store, "--printer", PRINTER, *arguments],
                            capture_output=True, text=True, timeout=60)
    check(result.returncode == 0, "korvane %s failed: %s" % (" ".join(arguments), result.stderr))
    return result.stdout


def check_invalid(browser, wait, key, field, message):
    """The inline message of the server's check, once it has answered, tied to the field it is
    about."""
    shown = row(browser, key).find_element(By.CSS_SELECTOR, ".error")
    try:
        wait.until(lambda _: shown.text == message)
    except TimeoutException:
        pass
    check(shown.text == message, "%s: the message %r" % (key, shown.text))
    check(field.get_attribute("aria-invalid") == "true", key + ": the field is not marked invalid")
    described = (field.get_attribute("aria-describedby") or "").split()
    check(shown.get_attribute("id") in described, key + ": the message is not tied to the field")


def check_layout_editor(browser):
    """The layout record as 12 rows of 16 bytes, each row's offset at its left."""
    text = editor(browser, "layout", "textarea").get_attribute("value")
    lines = text.split("\n")
    check(len(lines) == 12 and all(len(line.split(" ")) == 16 for line in lines),
          "the layout editor's rows: %r" % text)
    offsets = row(browser, "layout").find_element(By.CSS_SELECTOR, ".offsets").text.split("\n")
    check(offsets == ["0x%02x" % (16 * i) for i in range(12)], "the offsets: %r" % offsets)
    return lines


def check_font_table(browser, wait):
    """The substitution table's fields and buttons name their pair; a device font changed, the
    last pair removed, a pair added with a name too long, then a good one."""
    table = row(browser, "font.TTFSubstitutes")
    pairs = table.find_elements(By.CSS_SELECTOR, "td.editor .list-row")
    check(len(pairs) == 3, "the table shows %d pairs" % len(pairs))
    names = [[field.get_attribute("aria-label") for field in pair.find_elements(
        By.CSS_SELECTOR, "input, button")] for pair in pairs]
    check(names[1] == ["TrueType face, pair 2", "device font, pair 2", "Remove pair 2"],
          "the second pair's names: %r" % names)
    type_into(pairs[0].find_elements(By.CSS_SELECTOR, "input")[1], "Font B")
    pairs[2].find_element(By.CSS_SELECTOR, "button").click()
    table.find_element(By.CSS_SELECTOR, "button.add").click()
    added = table.find_elements(By.CSS_SELECTOR, "td.editor .list-row")[-1]
    face, device = added.find_elements(By.CSS_SELECTOR, "input")
    check(face.get_attribute("aria-label") == "TrueType face, pair 3", "the added pair's name")
    type_into(face, "A face name much longer than thirty-one")
    type_into(device, "Font A")
    check_invalid(browser, wait, "font.TTFSubstitutes", face, 'pair 3: the face name "A face name '
                  'much longer than thirty-one" is longer than 31 UTF-16 code units')
    check(device.get_attribute("aria-invalid") is None, "the device font is marked invalid")
    type_into(face, "Verdana")


def review_diff(browser, wait):
    browser.find_element(By.ID, "review").click()
    status = browser.find_element(By.ID, "status")
    wait.until(lambda _: browser.find_element(By.ID, "diff").is_displayed() or
               "bad" in status.get_attribute("class"))
    check(browser.find_element(By.ID, "diff").is_displayed(), "no diff: " + status.text)
    return cells(browser, "#diff-rows tr")


def apply_diff(browser, wait):
    browser.find_element(By.ID, "apply").click()
    wait.until(ready.visibility_of_element_located((By.ID, "results")))
    wait.until(lambda _: browser.find_element(By.ID, "status").text != "Writing…")
    return {tr.get_attribute("data-key"): tr.find_elements(By.TAG_NAME, "td")[0].text
            for tr in browser.find_elements(By.CSS_SELECTOR, "#results-rows tr")}


def current(browser, key):
    return row(browser, key).find_element(By.CSS_SELECTOR, "td.value").text


def first_edits(browser, wait, axe, screenshot):
    """Edits, the page's checks, the diff and the result, with axe at each step."""
    width = editor(browser, "printer.width")
    check(row(browser, "printer.width").find_element(By.CSS_SELECTOR, "td.type").text ==
          "integer", "the type column does not use the command line's names")
    # Review pressed at once checks the value itself: nothing unchecked is planned.
    type_into(width, "12e")
    browser.find_element(By.ID, "review").click()
    status = browser.find_element(By.ID, "status")
    wait.until(lambda _: "bad" in status.get_attribute("class"))
    check(status.text == 'Nothing was changed: printer.width: expected a decimal integer, found '
          '"12e"' and not browser.find_element(By.ID, "diff").is_displayed(),
          "Review at once: %r" % status.text)
    check_invalid(browser, wait, "printer.width", width, 'expected a decimal integer, found "12e"')
    check(browser.execute_script(
        "return performance.getEntriesByType('resource')"
        ".some((entry) => new URL(entry.name).pathname === '/api/check')"),
          "the message is not the server's check")
    axe.check(browser, "with an invalid edit")
    type_into(width, "3000000000")
    check_invalid(browser, wait, "printer.width", width, '"3000000000" is outside the 32-bit range')
    type_into(width, "640")
    message = row(browser, "printer.width").find_element(By.CSS_SELECTOR, ".error")
    wait.until(lambda _: message.text == "" and width.get_attribute("aria-invalid") is None)

    type_into(editor(browser, "font.placeholder"), "Counter")
    check_font_table(browser, wait)
    lines = check_layout_editor(browser)
    lines[0] = "02" + lines[0][2:]
    lines[1] = lines[1][:-2] + "7f"
    type_into(editor(browser, "layout", "textarea"), "\n".join(lines))

    review = browser.find_element(By.ID, "review")
    check(review.text == "Review 4 changes", "review button: %r" % review.text)
    diff = review_diff(browser, wait)
    check(browser.find_element(By.ID, "diff-title").text == "Changes to write to " + PRINTER,
          "the diff does not name the printer")
    check(active_id(browser) == "diff-title", "focus is not on the diff: " + active_id(browser))
    check(diff[0][:2] == ["layout", "layout"] and
          diff[0][3] == "2 bytes change:\noffset 0x00 (0): 01 → 02\noffset 0x1f (31): 00 → 7f",
          "the layout record's diff: %r" % diff[0])
    check(diff[1:] == [
        ["printer.width", "integer", "576", "640"],
        ["font.placeholder", "string", '"Font A"', '"Counter"'],
        ["font.TTFSubstitutes", "font-pair-array",
         '[["Arial","Font A"],["Courier New","Font B"],["Times New Roman","Font A"]]',
         '[["Arial","Font B"],["Courier New","Font B"],["Verdana","Font A"]]'],
    ], "the diff: %r" % diff)
    # While the diff is shown, what it shows is what gets written: the editors take no edit.
    check(browser.execute_script(
        "const field = arguments[0]; field.focus(); return document.activeElement !== field"
        " && document.getElementById('groups').inert", width),
          "an editor takes edits under the diff")
    axe.check(browser, "with the diff shown")
    if screenshot:
        browser.save_screenshot(screenshot)
    check_reflow(browser, wait, screenshot and re.sub(r"(\.png)?$", r"-{}\1", screenshot, 1))

    outcomes = apply_diff(browser, wait)
    check(outcomes == {key: "written" for key in
                       ("layout", "printer.width", "font.placeholder", "font.TTFSubstitutes")},
          "the results: %r" % outcomes)
    check(browser.find_element(By.ID, "results-title").text == "Result on " + PRINTER,
          "the result does not name the printer")
    check(active_id(browser) == "results-title", "focus is not on the result")
    check(browser.find_element(By.ID, "status").text == "Written.", "no 'Written.' status")
    wait.until(lambda _: current(browser, "printer.width") == "640")
    axe.check(browser, "with the result shown")


def changes_meanwhile(browser, wait, binary, store):
    """A setting changed with the command line after the page read it."""
    # Before the review: the diff says so, and Apply leaves it alone; the edit stays, held.
    tool(binary, store, "set", "printer.width", "600")
    type_into(editor(browser, "printer.width"), "700")
    type_into(editor(browser, "font.placeholder"), "Bar")
    diff = review_diff(browser, wait)
    check(diff[0][2].startswith("640\nchanged meanwhile; now 600. Apply leaves it alone."),
          "the diff's before: %r" % diff[0][2])
    check(browser.find_element(By.ID, "apply").text == "Apply 1 of 2", "the Apply button")
    outcomes = apply_diff(browser, wait)
    check(outcomes == {"font.placeholder": "written",
                       "printer.width": "changed meanwhile: left alone"},
          "Apply wrote: %r" % outcomes)
    check(browser.find_element(By.ID, "status").text ==
          "Written, but for 1 setting that changed meanwhile.", "the status of a partial apply")
    check(browser.find_element(By.ID, "status").get_attribute("class") == "partial",
          "a partial apply is shown as a success")
    check(tool(binary, store, "get", "printer.width") == "600\n", "printer.width overwritten")
    wait.until(lambda _: current(browser, "printer.width") == "600")
    check(editor(browser, "printer.width").get_attribute("value") == "700", "the edit is lost")
    note = row(browser, "printer.width").find_element(By.CSS_SELECTOR, ".note").text
    check("changed to 600 after you edited it" in note, "the held edit's note: %r" % note)
    check(browser.find_element(By.ID, "review").get_attribute("disabled") == "true",
          "a held edit is offered for review")
    # Written over the change on purpose: its before is now the printer's 600.
    row(browser, "printer.width").find_element(By.CSS_SELECTOR, "button.overwrite").click()
    check(review_diff(browser, wait) == [["printer.width", "integer", "600", "700"]], "the diff")
    check(apply_diff(browser, wait) == {"printer.width": "written"}, "not written over")
    check(tool(binary, store, "get", "printer.width") == "700\n", "printer.width not written")

    # Between the review and Apply: the result says so, the edit stays beside the new value,
    # and the person may take the printer's value instead.
    wait.until(lambda _: current(browser, "printer.width") == "700")
    type_into(editor(browser, "printer.width"), "710")
    review_diff(browser, wait)
    tool(binary, store, "set", "printer.width", "650")
    check(apply_diff(browser, wait) == {"printer.width": "changed meanwhile: not written"},
          "the result of a change made meanwhile")
    check(cells(browser, "#results-rows tr")[0][2] == "now 650", "the result's value")
    wait.until(lambda _: current(browser, "printer.width") == "650")
    check(editor(browser, "printer.width").get_attribute("value") == "710",
          "the edit is replaced by the other writer's value")
    row(browser, "printer.width").find_element(By.CSS_SELECTOR, "button.discard").click()
    check(editor(browser, "printer.width").get_attribute("value") == "650", "not taken back")

    # Chosen in the diff: written over the change.
    type_into(editor(browser, "printer.width"), "720")
    tool(binary, store, "set", "printer.width", "660")
    review_diff(browser, wait)
    browser.find_element(By.CSS_SELECTOR, "#diff-rows input.overwrite").click()
    check(browser.find_element(By.ID, "apply").text == "Apply", "the Apply button")
    check(apply_diff(browser, wait) == {"printer.width": "written"}, "not written over")
    check(tool(binary, store, "get", "printer.width") == "720\n", "printer.width not written")


def check_reflow(browser, wait, shots):
    """The page at 1280, 640 and 320 CSS pixels and at 200 % zoom (a 1280 px window shows 640 CSS
    pixels at two device pixels each): the document is never wider than the window, the header
    covers at most a fifth of it, and each editor stays inside its row. A picture of each goes to
    `shots` (a file name with {} for the view's name)."""
    views = [("1280", 1280, 900, 1), ("640", 640, 900, 1), ("320", 320, 640, 1),
             ("zoom-200", 640, 450, 2)]
    for name, width, height, scale in views:
        browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": scale, "mobile": False})
        wait.until(lambda _, w=width: browser.execute_script("return window.innerWidth") == w)
        overflow = browser.execute_script(
            "const page = document.documentElement;"
            "const header = document.querySelector('header');"
            "const sticky = getComputedStyle(header).position === 'sticky';"
            "const wide = [...document.querySelectorAll('#groups tr:not([hidden]) td.editor, "
            "#diff tr td')].filter((cell) => cell.offsetParent !== null &&"
            " cell.getBoundingClientRect().right > page.clientWidth + 1).length;"
            "return {width: page.scrollWidth, window: page.clientWidth, wide,"
            " header: sticky ? header.offsetHeight / window.innerHeight : 0};")
        check(overflow["width"] <= overflow["window"],
              "at %s the page is %d px wide in a window of %d" %
              (name, overflow["width"], overflow["window"]))
        check(overflow["wide"] == 0, "at %s %d cells reach past the window" %
              (name, overflow["wide"]))
        check(overflow["header"] <= 0.2, "at %s the sticky header covers %d %% of the window" %
              (name, 100 * overflow["header"]))
        if shots:
            browser.save_screenshot(shots.format(name))
    browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def keyboard_and_words(browser, wait):
    """The skip link comes first, each group's heading is in the tab order, Alt+R goes to Review
    from a field deep in the page, and each setting says what it is."""
    check(browser.execute_script(
        "const first = [...document.querySelectorAll('a[href], button, input, select, summary')]"
        "  .find((node) => node.tabIndex >= 0 && !node.disabled);"
        "return first.classList.contains('skip') && first.textContent;") ==
          "Skip to the changes", "the skip link is not the first stop")
    check(browser.execute_script(
        "return [...document.querySelectorAll('#groups summary')].every((s) => s.tabIndex >= 0)"),
          "a group's heading is not in the tab order")
    check(browser.find_element(By.ID, "review").get_attribute("aria-keyshortcuts") == "Alt+R" and
          "Alt+R goes to the changes" in browser.find_element(By.ID, "keys").text,
          "the shortcut to Review is not announced")
    deep = editor(browser, "resolution.1.y")
    type_into(deep, "1100")
    deep.send_keys(Keys.ALT, "r")
    check(active_id(browser) == "review", "Alt+R goes to " + active_id(browser))
    type_into(editor(browser, "resolution.1.y"), current(browser, "resolution.1.y"))
    about = row(browser, "cutter.DocBegin.Mode").find_element(By.CSS_SELECTOR, ".about")
    check(about.text == "Cutter, at document begin: mode · a whole number from -2147483648 to "
          "2147483647", "the words of cutter.DocBegin.Mode: %r" % about.text)
    check(about.get_attribute("id") in
          editor(browser, "cutter.DocBegin.Mode").get_attribute("aria-describedby").split(),
          "the words are not tied to the field")


def late_check_dropped(browser, wait):
    """The answer to a check that arrives after the answer to a newer one is dropped: the field
    shows what the server said of its text now, not of what it held before."""
    browser.execute_script(
        "const original = window.fetch; window.lateCheck = 'none';"
        "window.fetch = (path, options) => {"
        "  const answer = original(path, options);"
        "  if (path !== '/api/check' || window.lateCheck !== 'none') { return answer; }"
        "  window.lateCheck = 'held';"
        "  return answer.then((response) => new Promise((done) => setTimeout(() => {"
        "    window.lateCheck = 'answered'; window.fetch = original; done(response); }, 1000)));"
        "};")
    field = editor(browser, "resolution.1.y")
    type_into(field, "12e")
    wait.until(lambda _: browser.execute_script("return window.lateCheck") == "held")
    type_into(field, "1200")
    wait.until(lambda _: browser.execute_script("return window.lateCheck") == "answered")
    time.sleep(0.1)  # the late answer's handling
    message = row(browser, "resolution.1.y").find_element(By.CSS_SELECTOR, ".error")
    try:  # the newer answer may come later still, on a slow machine
        wait.until(lambda _: message.text == "" and field.get_attribute("aria-invalid") is None)
    except TimeoutException:
        pass
    check(message.text == "" and field.get_attribute("aria-invalid") is None,
          "a late answer replaced the newer one: %r" % message.text)
    type_into(field, current(browser, "resolution.1.y"))


def already_held(browser, wait, binary, store):
    """An edit that the printer holds already (someone wrote the same value): Review says so,
    marks the row, and the edit goes; the row shows the printer's value."""
    type_into(editor(browser, "font.placeholder"), "Same")
    tool(binary, store, "set", "font.placeholder", "Same")
    browser.find_element(By.ID, "review").click()
    wait.until(lambda _: "already holds" in browser.find_element(By.ID, "status").text)
    check(browser.find_element(By.ID, "status").text ==
          "The printer already holds this value: nothing to write.", "the status")
    check(not browser.find_element(By.ID, "diff").is_displayed(), "an empty diff is shown")
    wait.until(lambda _: current(browser, "font.placeholder") == '"Same"')
    line = row(browser, "font.placeholder")
    check("already" in line.get_attribute("class") and "changed" not in line.get_attribute("class"),
          "the row is not marked: %r" % line.get_attribute("class"))
    check(line.find_element(By.CSS_SELECTOR, ".note").text ==
          "The printer already holds this value.", "the row's note")
    check(browser.find_element(By.ID, "review").get_attribute("disabled") == "true",
          "the edit is offered again")


def session_renewed(browser, wait, addresses):
    """Edits survive a spent session: once 16 newer tabs have opened sessions, the tab's requests
    say that its session ended; the newest address pasted into the same tab (its fragment alone
    changes) opens a new session and keeps the edit, and leaves no token in the address; a spent
    one pasted says that it was opened already."""
    type_into(editor(browser, "resolution.1.y"), "1250")
    for _ in range(16):
        exchange(addresses)
    browser.find_element(By.ID, "review").click()
    wait.until(lambda _: "session has ended" in browser.find_element(By.ID, "status").text)
    spent = address_lines(addresses, 1)[0]
    browser.execute_script("location.hash = arguments[0]", spent.split("#", 1)[1])
    wait.until(lambda _: "opened already" in browser.find_element(By.ID, "status").text)
    newest = address_lines(addresses, 1)[-1]
    browser.execute_script("location.hash = arguments[0]", newest.split("#", 1)[1])
    wait.until(lambda _: browser.find_element(By.ID, "status").text ==
               "This tab has a new session; your edits are kept.")
    check("token" not in browser.current_url, "the token stays: " + browser.current_url)
    check(editor(browser, "resolution.1.y").get_attribute("value") == "1250", "the edit is lost")
    check(review_diff(browser, wait)[0][0] == "resolution.1.y", "the edit is not reviewed")
    browser.find_element(By.ID, "cancel").click()
    type_into(editor(browser, "resolution.1.y"), current(browser, "resolution.1.y"))
    browser.get_log("browser")  # the refusal of the ended session was asked for


def exchange(addresses):
    """Opens a session with the newest address, as another tab would."""
    address = re.search(r"http://([^/]+)/#token=([0-9a-f]{64})", address_lines(addresses, 1)[-1])
    count = len(address_lines(addresses, 1))
    request = urllib.request.Request(
        "http://%s/api/session" % address.group(1), method="POST",
        data=('{"token": "%s"}' % address.group(2)).encode(),
        headers={"Origin": "http://" + address.group(1), "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=20) as answer:
        check(answer.status == 200, "an exchange was refused")
    address_lines(addresses, count + 1)


def edits_kept(browser, wait):
    """An edit survives another printer declined, a page left declined, and many page loads."""
    type_into(editor(browser, "resolution.1.y"), "1234")
    printer = browser.find_element(By.ID, "printer")
    printer.find_element(By.CSS_SELECTOR, 'option[value="%s"]' % OTHER_PRINTER).click()
    alert = wait.until(ready.alert_is_present())
    check("1 edit on %s has not been written" % PRINTER in alert.text,
          "the question: " + alert.text)
    alert.dismiss()
    check(printer.get_attribute("value") == PRINTER, "the printer changed all the same")
    check(editor(browser, "resolution.1.y").get_attribute("value") == "1234", "the edit is lost")
    leave = ("const event = new Event('beforeunload', {cancelable: true});"
             "window.dispatchEvent(event); return event.defaultPrevented;")
    check(browser.execute_script(leave), "leaving the page does not ask first")

    # The session holds however many times the server hands out the page meanwhile.
    browser.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "(async () => { for (let i = 0; i < 70; i += 1) {"
        " await fetch('/', {cache: 'no-store'}); } })()"
        ".then(() => done(), () => done());")
    check(apply_diff_of(browser, wait) == {"resolution.1.y": "written"}, "the edit after 70 loads")
    check(not browser.execute_script(leave), "leaving asks with nothing unwritten")


def address_lines(path, count):
    """The lines of the server's address file once it holds `count` of them (20 s at most)."""
    lines = []
    for _ in range(200):
        if os.path.exists(path):
            with open(path, encoding="utf-8") as file:
                lines = file.read().splitlines()
            if len(lines) >= count:
                break
        time.sleep(0.1)
    return lines


def apply_diff_of(browser, wait):
    review_diff(browser, wait)
    return apply_diff(browser, wait)


# pylint: disable-next=too-many-locals,too-many-statements
def run(binary, sample, axe, screenshot, work):
    store = os.path.join(work, "printers")
    os.makedirs(store)
    shutil.copy(sample, store)
    shutil.copy(os.path.join(os.path.dirname(sample), "kitchen.reg"), store)
    # --open hands the desktop's opener a file that forwards to the address: a stand-in opener
    # notes that file, which the browser then opens as the desktop's would.
    opener = os.path.join(work, "opener")
    opened = os.path.join(work, "opened")
    os.makedirs(opener)
    with open(os.path.join(opener, "xdg-open"), "w", encoding="utf-8") as file:
        file.write('#!/bin/sh\necho "$1" > "%s.tmp" && mv "%s.tmp" "%s"\n' % ((opened,) * 3))
    os.chmod(os.path.join(opener, "xdg-open"), 0o700)
    environment = dict(os.environ, PATH=opener + os.pathsep + os.environ.get("PATH", ""))
    # The output is a pipe: the addresses go to a file of the user's alone.
    addresses = os.path.join(work, "addresses")
    server = subprocess.Popen([binary, "--store", store, "--printer", PRINTER, "serve", "--port",
                               "0", "--open", "--address-file", addresses],
                              stdout=subprocess.PIPE, text=True, env=environment)
    browser = None
    try:
        line = server.stdout.readline()
        check("serving the printers' settings at" in line and "#token=" not in line,
              "the first line: %r" % line)
        check(os.stat(addresses).st_mode & 0o777 == 0o600, "the address file is not private")
        line = (address_lines(addresses, 1) or [""])[0]
        address = re.search(r"http://(127\.0\.0\.1:\d+)/#token=([0-9a-f]{64})", line)
        check(address, "no address in the file: %r" % line)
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
        # The browser has spent the address: the server adds a new one for another browser.
        line = ""
        while "for another browser, open the last line of" not in line:
            line = server.stdout.readline()
            check(line, "no new address told")
        next_address = re.search(r"^(http://\S+/#token=[0-9a-f]{64})$",
                                 (address_lines(addresses, 2) + ["", ""])[1])
        check(next_address, "no new address in the file")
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
        axe.check(browser, "on first load")

        # The keyboard reaches Import, a real button; the status line is a live region in the
        # sticky header.
        search = browser.find_element(By.ID, "filter")
        search.send_keys(Keys.TAB)
        check(active_id(browser) == "export", "Tab from the filter goes to " + active_id(browser))
        browser.switch_to.active_element.send_keys(Keys.TAB)
        check(active_id(browser) == "import-button",
              "Tab from Export goes to " + active_id(browser))
        check(browser.execute_script(
            "const status = document.getElementById('status');"
            "return status.closest('header') !== null && status.getAttribute('role') === 'status'"
            " && getComputedStyle(status.closest('header')).position === 'sticky'"),
              "the status line is not a live region in the sticky header")

        # The filter box narrows the list to the matching settings.
        type_into(search, "cutter.")
        check(not row(browser, "printer.width").is_displayed(), "the filter does not hide others")
        check(row(browser, "cutter.DocBegin.Mode").is_displayed(), "the filter hides a match")
        type_into(search, "")

        keyboard_and_words(browser, wait)
        late_check_dropped(browser, wait)
        first_edits(browser, wait, axe, screenshot)
        # The printer's file holds what the page wrote.
        check(tool(binary, store, "get", "printer.width") == "640\n", "printer.width not saved")
        check(tool(binary, store, "get", "font.placeholder") == "Counter\n",
              "font.placeholder not saved")
        check(tool(binary, store, "get", "font.TTFSubstitutes") ==
              '[["Arial","Font B"],["Courier New","Font B"],["Verdana","Font A"]]\n',
              "font.TTFSubstitutes not saved")
        check(tool(binary, store, "get", "layout").startswith("02000000") and
              tool(binary, store, "get", "layout")[62:64] == "7f", "layout not saved")

        changes_meanwhile(browser, wait, binary, store)
        already_held(browser, wait, binary, store)
        edits_kept(browser, wait)
        session_renewed(browser, wait, addresses)

        # A file with a bad entry: its problems count the entries from 1 and name the key.
        bad = os.path.join(work, "bad.json")
        with open(bad, "w", encoding="utf-8") as file:
            file.write('{"settings":[{"key":"resolution.1.x","type":"kValueInteger","value":180},'
                       '{"key":"printer.width","type":"kValueInteger","value":"wide"}]}')
        browser.find_element(By.ID, "import").send_keys(bad)
        wait.until(lambda _: "bad.json" in browser.find_element(By.ID, "status").text)
        status = browser.find_element(By.ID, "status").text
        check('bad.json: entry 2 "printer.width": ' in status and "settings[" not in status,
              "the import's problem: %r" % status)
        browser.get_log("browser")  # the refusal of the bad file was asked for

        # Import: the file's diff, then the same apply.
        exported = os.path.join(work, "import.json")
        with open(exported, "w", encoding="utf-8") as file:
            file.write('{"settings":[{"key":"resolution.1.x","type":"kValueInteger","value":180},'
                       '{"key":"printer.width","type":"kValueInteger","value":720}]}')
        browser.find_element(By.ID, "import").send_keys(exported)
        wait.until(ready.visibility_of_element_located((By.ID, "diff")))
        check(browser.find_element(By.ID, "diff-title").text ==
              "Import import.json to " + PRINTER, "the import's diff does not name the printer")
        check(cells(browser, "#diff-rows tr") == [["resolution.1.x", "integer", "203", "180"]],
              "import diff: %r" % cells(browser, "#diff-rows tr"))
        apply_diff(browser, wait)
        check(tool(binary, store, "get", "resolution.1.x") == "180\n", "the import was not saved")
        history_and_undo(browser, wait, axe, binary, store)

        # The refusal of the spent address was asked for; nothing else may have failed.
        errors = [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"
                  and "/api/session" not in entry["message"]]
        check(not errors, "the browser's console: %r" % errors)

        # A stopped server is named as such.
        server.send_signal(signal.SIGINT)
        server.wait(timeout=20)
        type_into(editor(browser, "resolution.1.y"), "1300")
        browser.find_element(By.ID, "review").click()
        wait.until(lambda _: browser.find_element(By.ID, "status").text != "")
        status = browser.find_element(By.ID, "status").text
        check(status == "the server does not answer: is korvane serve still running?",
              "the status of a stopped server: %r" % status)
    finally:
        if browser is not None:
            browser.quit()
        if server.poll() is None:
            server.send_signal(signal.SIGINT)
        try:
            status = server.wait(timeout=20)
        except subprocess.TimeoutExpired:
            server.kill()
            raise Failure("the server did not stop on Ctrl-C")  # pylint: disable=raise-missing-from
    check(status == 0, "the server ended with status %d" % status)


def history_and_undo(browser, wait, axe, binary, store):
    """The History panel lists the page's changes, newest first, each one's settings before and
    after; Undo shows what it would write back, and writes it only when asked, with its note."""
    browser.find_element(By.ID, "history-button").click()
    newest = "#history-rows tr[data-change]"
    wait.until(lambda _: browser.find_elements(By.CSS_SELECTOR, newest))
    first = browser.find_elements(By.CSS_SELECTOR, newest)[0]
    texts = [cell.text for cell in first.find_elements(By.TAG_NAME, "td")]
    check(texts[0].endswith("with korvane serve") and texts[1] == "1" and texts[2] == "done",
          "the history's newest change: %r" % texts)
    axe.check(browser, "with the history shown")
    first.find_element(By.XPATH, ".//button[text()='Show']").click()
    details = first.find_element(By.XPATH, "following-sibling::tr[1]")
    check(details.is_displayed() and
          cells(browser, "#history-rows tr:not([data-change]):not([hidden]) tbody tr") ==
          [["resolution.1.x", "203", "180"]], "the change's settings: %r" % details.text)
    first.find_element(By.XPATH, ".//button[text()='Undo…']").click()
    wait.until(ready.visibility_of_element_located((By.ID, "undo")))
    check(cells(browser, "#undo-table tbody tr") == [["resolution.1.x", "180", "203"]],
          "the undo's review: %r" % cells(browser, "#undo-table tbody tr"))
    check(tool(binary, store, "get", "resolution.1.x") == "180\n", "the review wrote")
    axe.check(browser, "with an undo to review")
    type_into(browser.find_element(By.ID, "undo-message"), "back to 203")
    browser.find_element(By.ID, "undo-apply").click()
    wait.until(ready.visibility_of_element_located((By.ID, "results")))
    wait.until(lambda _: tool(binary, store, "get", "resolution.1.x") == "203\n")
    wait.until(lambda _: "undo of" in browser.find_elements(By.CSS_SELECTOR, newest)[0].text)
    texts = [cell.text for cell in
             browser.find_elements(By.CSS_SELECTOR, newest)[0].find_elements(By.TAG_NAME, "td")]
    check(texts[3] == "back to 203", "the undo's note: %r" % texts)
    browser.find_element(By.ID, "history-close").click()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("sample")
    parser.add_argument("--axe", required=True, help="axe-core's axe.min.js")
    parser.add_argument("--screenshot")
    arguments = parser.parse_args()
    axe = Axe(arguments.axe)
    with tempfile.TemporaryDirectory(prefix="korvane-browser-") as work:
        try:
            run(arguments.binary, arguments.sample, axe, arguments.screenshot, work)
        except Failure as failure:
            print("FAIL: %s" % failure)
            return 1
    print("serve_browser_test: each address opened one session and another local server got "
          "nothing of it; the page wrote its edits and an import to the printer's file, kept the "
          "edits it did not write, and passed axe-core's checks")
    return 0


if __name__ == "__main__":
    sys.exit(main())
