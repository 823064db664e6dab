#!/usr/bin/env python3
"""The page at "/" in a real browser.

Starts the real `sitegauge-graphd serve` on a free port of 127.0.0.1 over a
sample store, and headless Chromium through chromedriver (Debian's chromium,
chromium-driver and python3-selenium). With scripts on, the composer's inputs
become the chart, its address and its links; with scripts off, the plain form
asks /graph itself. Everything started here is ended by its process id.
"""

import argparse
import base64
import csv
import ctypes
import datetime
import io
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

kChromium = "/usr/bin/chromium"
kChromedriver = "/usr/bin/chromedriver"
kSampleEnd = "2024-06-30"  # the newest day of the sample store
kDeadlineSeconds = 20
kPollSeconds = 0.05
kDefaultQuery = "w=640&h=480&r=10m&y=r&u=google.com&u=yahoo.com&u=msn.com&u=baidu.com"

# Filled in by main() and setUpModule().
g_options = None
g_service = None
g_browser = None


def wait_until(what, probe, deadline=kDeadlineSeconds):
    """Polls probe() until it gives something true, and returns that."""
    end = time.monotonic() + deadline
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("gave up after %d s waiting for %s" % (deadline, what))
        time.sleep(kPollSeconds)


def die_with_parent():
    """Run in a child before exec: if this test is killed, the child gets SIGTERM."""
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def end_process_group(pgid, grace=5):
    """Waits for a group this test started to empty, then ends what is left of it."""
    end = time.monotonic() + grace
    while time.monotonic() < end:
        try:
            os.killpg(pgid, 0)
        except ProcessLookupError:
            return
        time.sleep(kPollSeconds)
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(pgid, sig)
        except ProcessLookupError:
            return
        time.sleep(0.5)


def http_get(url):
    """GET on loopback, never through a proxy; returns (status, headers, body)."""
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(url, timeout=kDeadlineSeconds) as answer:
            return answer.status, answer.headers, answer.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


def png_size(body):
    if body[:8] != b"\x89PNG\r\n\x1a\n" or body[12:16] != b"IHDR":
        raise AssertionError("not a PNG: %r" % body[:16])
    return struct.unpack(">II", body[16:24])


class GraphService:
    """The real service on a free port of 127.0.0.1, over a fresh sample store."""

    def __init__(self, graphd, work):
        store = os.path.join(work, "sample-ranks.sqlite")
        subprocess.run([graphd, "sample", "--db", store, "--end", kSampleEnd], check=True,
                       stdout=subprocess.DEVNULL, timeout=60)
        self.m_logPath = os.path.join(work, "serve.log")
        self.m_log = open(self.m_logPath, "wb")
        self.m_process = subprocess.Popen([graphd, "serve", "--db", store, "--listen", "127.0.0.1:0"],
                                          stdout=self.m_log, stderr=subprocess.STDOUT,
                                          start_new_session=True, preexec_fn=die_with_parent)
        self.base = "http://" + wait_until("the service's start-up line", self.listening_address)
        wait_until("/healthz", lambda: http_get(self.base + "/healthz")[0] == 200)
        self.favicon_served = http_get(self.base + "/favicon.ico")[0] == 200

    def listening_address(self):
        if self.m_process.poll() is not None:
            raise AssertionError("sitegauge-graphd serve ended at start:\n" + self.log())
        for line in self.log().splitlines():
            marker = " on http://"
            if marker in line:
                return line.split(marker, 1)[1].split("/", 1)[0]
        return None

    def log(self):
        with open(self.m_logPath, "rb") as log:
            return log.read().decode("utf-8", "replace")

    def stop(self):
        if self.m_process.poll() is None:
            self.m_process.terminate()
            try:
                self.m_process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.m_process.kill()
                self.m_process.wait()
        self.m_log.close()


class Browser:
    """Headless Chromium driven through its own chromedriver, in a process group of its own."""

    def __init__(self, work, name, scripts=True):
        options = webdriver.ChromeOptions()
        options.binary_location = kChromium
        self.m_profile = os.path.join(work, "profile-" + name)
        for argument in ["--headless=new", "--no-proxy-server", "--lang=en-US", "--hide-scrollbars",
                         "--window-size=1100,900", "--user-data-dir=" + self.m_profile, "--disable-gpu",
                         "--no-first-run", "--disable-background-networking"]:
            options.add_argument(argument)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium refuses to start as root otherwise
        if not scripts:
            options.add_experimental_option("prefs", {"profile.managed_default_content_settings.javascript": 2})
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.m_service = Service(kChromedriver, log_path=os.path.join(work, "chromedriver-" + name + ".log"),
                                 popen_kw={"start_new_session": True, "preexec_fn": die_with_parent})
        self.driver = webdriver.Chrome(service=self.m_service, options=options)
        self.m_pgid = self.m_service.process.pid

    def console_problems(self, base, favicon_served, refused=()):
        """The console's warnings and errors since the last call. The browser
        itself reports each 400 answer to a chart the service cannot draw
        (refused: those addresses) and, while the service has no icon to
        serve, its 404 for that."""
        expected = [address + " - Failed to load resource: the server responded with a status of 400"
                    for address in refused]
        if not favicon_served:
            expected.append(base + "/favicon.ico - Failed to load resource: the server responded with a status of 404")
        return [entry["message"] for entry in self.driver.get_log("browser")
                if entry["level"] in ("SEVERE", "WARNING")
                and not any(entry["message"].startswith(prefix) for prefix in expected)]

    def quit(self):
        try:
            self.driver.quit()
        except WebDriverException:
            pass
        end_process_group(self.m_pgid)
        shutil.rmtree(self.m_profile, ignore_errors=True)


class PageTestCase(unittest.TestCase):
    """One browser for the class; the console must stay clean in every test."""

    scripts = True

    @classmethod
    def setUpClass(cls):
        cls.browser = g_browser if cls.scripts else Browser(g_options.work, "plain", scripts=False)
        cls.driver = cls.browser.driver

    @classmethod
    def tearDownClass(cls):
        if cls.browser is not g_browser:
            cls.browser.quit()

    def setUp(self):
        self.browser.console_problems(g_service.base, g_service.favicon_served)  # drop what came before
        self.refused = set()  # chart addresses the test expects the service to answer with 400

    def tearDown(self):
        problems = self.browser.console_problems(g_service.base, g_service.favicon_served, self.refused)
        self.assertEqual(problems, [], "the browser's console reported problems")

    def open_page(self):
        self.driver.get(g_service.base + "/")
        wait_until("the page", lambda: self.js("return document.readyState") == "complete")

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def element(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def type_into(self, element_id, text):
        field = self.element(element_id)
        field.clear()
        field.send_keys(text)

    def unlabelled_controls(self):
        return self.js("""
            return [...document.querySelectorAll("input, select, textarea")]
                .filter((c) => c.type !== "hidden" && c.offsetParent !== null && c.labels.length === 0)
                .map((c) => c.id || c.outerHTML);""")


class ComposerTest(PageTestCase):
    """With scripts on: the inputs become the address the viewer would ask, the chart and its links."""

    def press_get(self):
        self.element("get").click()
        return self.wait_for_answer()

    def wait_for_answer(self):
        """Waits until the chart has loaded (or failed) and "Get..." is back; returns the address shown."""
        wait_until("the chart to load", lambda: self.js("""
            const chart = document.getElementById("chart");
            return document.getElementById("get").textContent === "Get..."
                && document.getElementById("address").value !== "" && chart.complete;"""))
        return self.element("address").get_property("value")

    def chart_state(self):
        return self.js("""
            const chart = document.getElementById("chart");
            return {width: chart.naturalWidth, height: chart.naturalHeight,
                    hidden: document.getElementById("chart-frame").hidden, src: chart.src, alt: chart.alt,
                    status: document.getElementById("status").textContent};""")

    def fill_in(self, typed):
        if "domains" in typed:
            self.type_into("domains", typed["domains"])
        if "unit" in typed:
            Select(self.element("unit")).select_by_visible_text(typed["unit"])
        for field in ("width", "height", "count"):
            if field in typed:
                self.type_into(field, typed[field])
        for field in ("from", "until"):
            if field in typed:
                self.set_date(field, typed[field])

    def save_picture_down_to(self, element_id, path):
        """A picture of the page from its top to the bottom of one element, for the docs."""
        bottom = self.js("return document.getElementById(arguments[0]).getBoundingClientRect().bottom"
                         " + window.scrollY + 16", element_id)
        width = self.js("return document.documentElement.clientWidth")
        shot = self.driver.execute_cdp_cmd("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True,
            "clip": {"x": 0, "y": 0, "width": width, "height": bottom, "scale": 1}})
        with open(path, "wb") as picture:
            picture.write(base64.b64decode(shot["data"]))

    def test_inputs_become_the_viewers_address(self):
        # Each row: what is typed or chosen, the query the address must carry,
        # the text number fields show afterwards, and whether the service
        # refuses to draw it (the page still composes the address the viewer would).
        rows = [
            ("start-up values", {}, kDefaultQuery, {}, False),
            ("years", {"unit": "Years"}, kDefaultQuery.replace("r=10m", "r=10y"), {}, False),
            ("empty line between two domains", {"domains": "google.com\n\nyahoo.com"},
             "w=640&h=480&r=10m&y=r&u=google.com&u=&u=yahoo.com", {}, False),
            ("a trailing line break adds no pair", {"domains": "google.com\nyahoo.com\n"},
             "w=640&h=480&r=10m&y=r&u=google.com&u=yahoo.com", {}, False),
            ("characters outside an address are escaped, not dropped", {"domains": " my site.com&u=x\u00e9"},
             "w=640&h=480&r=10m&y=r&u=%20my%20site.com%26u%3Dx%C3%A9", {}, False),
            # The fields' limits are the service's: at each edge it draws, one past it is clamped.
            ("width at its minimum", {"width": "120"}, kDefaultQuery.replace("w=640", "w=120"), {"width": "120"}, False),
            ("width one below its minimum", {"width": "119"}, kDefaultQuery.replace("w=640", "w=120"),
             {"width": "120"}, False),
            ("width one past its maximum", {"width": "4001"}, kDefaultQuery.replace("w=640", "w=4000"),
             {"width": "4000"}, False),
            ("height at its minimum", {"height": "90"}, kDefaultQuery.replace("h=480", "h=90"), {"height": "90"}, False),
            ("height one below its minimum", {"height": "89"}, kDefaultQuery.replace("h=480", "h=90"),
             {"height": "90"}, False),
            ("months at their maximum", {"count": "240"}, kDefaultQuery.replace("r=10m", "r=240m"),
             {"count": "240"}, False),
            ("months one past their maximum", {"count": "241"}, kDefaultQuery.replace("r=10m", "r=240m"),
             {"count": "240"}, False),
            ("years one past their maximum", {"unit": "Years", "count": "21"}, kDefaultQuery.replace("r=10m", "r=20y"),
             {"count": "20"}, False),
            ("from alone comes after the domains", {"from": "2024-01-15"}, kDefaultQuery + "&from=2024-01-15", {},
             False),
            ("until alone", {"until": "2024-03-31"}, kDefaultQuery + "&until=2024-03-31", {}, False),
            ("from, then until", {"until": "2023-12-31", "from": "2023-01-01"},
             kDefaultQuery + "&from=2023-01-01&until=2023-12-31", {}, False),
        ]
        for name, typed, query, shown, refused in rows:
            with self.subTest(name):
                self.open_page()
                self.fill_in(typed)
                address = self.press_get()
                self.assertEqual(address, g_service.base + "/graph?" + query)
                self.assertEqual(self.chart_state()["src"], address)
                for field, text in shown.items():
                    self.assertEqual(self.element(field).get_property("value"), text, field)
                if refused:
                    self.refused.add(address)
                else:
                    self.assertEqual(self.chart_state()["status"], "", name)

    def test_number_fields_clamp_when_left_and_when_get_is_pressed_from_them(self):
        self.open_page()
        self.type_into("width", "1000000")
        self.element("width").send_keys(Keys.TAB)
        self.assertEqual(self.element("width").get_property("value"), "4000")
        self.type_into("count", "0")
        self.element("count").send_keys(Keys.TAB)
        self.assertEqual(self.element("count").get_property("value"), "1")
        # Enter in a field sends the form without leaving the field first.
        self.type_into("height", "100")
        self.element("height").send_keys(Keys.BACKSPACE, "0000")
        self.element("height").send_keys(Keys.ENTER)
        address = self.wait_for_answer()
        self.assertEqual(address, g_service.base + "/graph?" + kDefaultQuery.replace("w=640&h=480&r=10m",
                                                                                     "w=4000&h=4000&r=1m"))
        self.assertEqual(self.element("height").get_property("value"), "4000")

    def set_date(self, field, iso):
        # Typed as a visitor would, in the en-US order the browser was started with.
        year, month, day = iso.split("-")
        self.element(field).send_keys(month + day + year)
        self.assertEqual(self.element(field).get_property("value"), iso)

    def test_two_domains_chart_at_the_asked_size_with_its_data(self):
        self.open_page()
        self.type_into("domains", "google.com\nyahoo.com")
        self.type_into("width", "500")
        self.type_into("height", "320")
        self.type_into("count", "6")
        address = self.press_get()
        query = "w=500&h=320&r=6m&y=r&u=google.com&u=yahoo.com"
        self.assertEqual(address, g_service.base + "/graph?" + query)
        state = self.chart_state()
        self.assertEqual((state["width"], state["height"]), (500, 320))
        self.assertFalse(state["hidden"])
        self.assertEqual(state["status"], "")
        self.save_picture_down_to("composer", os.path.join(g_options.work, "page.png"))

        self.driver.execute_cdp_cmd("Browser.grantPermissions", {
            "origin": g_service.base, "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
        self.element("copy").click()
        wait_until("the copy", lambda: self.element("status").text != "")
        self.assertEqual(self.element("status").text, "Address copied.")
        self.assertEqual(self.driver.execute_async_script(
            "navigator.clipboard.readText().then(arguments[0], (e) => arguments[0](String(e)))"), address)

        links = {f: self.element("as-" + f).get_property("href") for f in ("csv", "json", "svg", "pdf")}
        for format_name, href in links.items():
            self.assertEqual(href, address + "&format=" + format_name)

        status, headers, body = http_get(links["json"])
        self.assertEqual(status, 200)
        data = json.loads(body)
        self.assertEqual([s["domain"] for s in data["series"]], ["google.com", "yahoo.com"])
        first = datetime.date.fromisoformat(data["firstDay"])
        last = datetime.date.fromisoformat(data["lastDay"])
        self.assertEqual(last.isoformat(), kSampleEnd)
        self.assertTrue(180 <= (last - first).days <= 185, "six months: %s to %s" % (first, last))

        status, headers, body = http_get(links["csv"])
        self.assertEqual(status, 200)
        self.assertTrue(headers["Content-Type"].startswith("text/csv"), headers["Content-Type"])
        lines = body.decode("utf-8").splitlines(keepends=True)
        # The sample store says so before the header.
        self.assertTrue(lines[0].startswith("# sample data"), lines[0])
        rows = list(csv.DictReader(io.StringIO("".join(l for l in lines if not l.startswith("# ")))))
        for series in data["series"]:
            csv_days = [r["day"] for r in rows if r["domain"] == series["domain"]]
            self.assertEqual(csv_days, [p["day"] for p in series["ranks"]], series["domain"])
        days = sorted(datetime.date.fromisoformat(r["day"]) for r in rows)
        self.assertTrue(days, "the CSV holds no ranks")
        # The CSV covers the chart's span: from its first week to its last day, nothing outside.
        self.assertGreaterEqual(days[0], first)
        self.assertLess((days[0] - first).days, 7)
        self.assertEqual(days[-1], last)

    def test_a_request_the_service_cannot_draw_is_said_in_words(self):
        # Each row: what is typed, and words the status line and the picture's text must hold.
        rows = [
            ("from after until", {"from": "2024-03-01", "until": "2024-01-01"}, "2024-03-01"),
            ("a range over 20 years", {"from": "1990-01-01", "until": "2024-01-01"}, "20 years"),
        ]
        for name, typed, words in rows:
            with self.subTest(name):
                self.open_page()
                self.fill_in(typed)
                self.refused.add(self.press_get())
                state = self.chart_state()
                self.assertIn("cannot draw this chart (400)", state["status"])
                self.assertIn(words, state["status"])
                self.assertTrue(self.element("status").get_attribute("class").endswith("problem"))
                self.assertTrue(state["alt"].startswith("No chart: "), state["alt"])
                self.assertIn(words, state["alt"])
                self.assertNotIn("Daily rank", state["alt"])
                # The problem picture still shows, at the size asked for.
                self.assertFalse(state["hidden"])
                status, headers, body = http_get(state["src"])
                self.assertEqual(status, 400)
                self.assertEqual((state["width"], state["height"]), png_size(body))
                self.assertIn(headers["X-Sitegauge-Problem"], state["status"])

    def test_what_the_browser_cannot_read_is_refused_in_place(self):
        # Each row: what is typed (keys as a visitor presses them), the field that
        # must be marked, and words of the status line. Nothing is asked of the service.
        rows = [
            ("an incomplete date", "from", "0315", "From: not a whole date"),
            ("a day that does not exist", "until", "02302026", "Until: not a whole date"),
            ("a width that is no number", "width", "-", "Width: enter a whole number from 120 to 4000"),
            ("an empty count", "count", "", "Count: enter a whole number from 1 to 240"),
            ("an empty list of domains", "domains", "", "The list of domains: add at least one domain"),
        ]
        for name, field, keys, words in rows:
            with self.subTest(name):
                self.open_page()
                self.element(field).clear()
                if keys:
                    self.element(field).send_keys(keys)
                self.element("get").click()
                wait_until("the refusal", lambda: self.element("status").text != "")
                self.assertIn(words, self.element("status").text)
                self.assertEqual(self.element(field).get_attribute("aria-invalid"), "true")
                self.assertEqual(self.js("return document.activeElement.id"), field)
                note = self.element(field + "-problem")
                self.assertIn(note.get_attribute("id"), self.element(field).get_attribute("aria-describedby"))
                self.assertEqual(self.element("address").get_property("value"), "", "a request was made")
                self.assertEqual(self.js("return document.getElementById('chart').getAttribute('src')"), None)
                # Put right, the mark goes and the chart comes.
                if field in ("from", "until"):
                    # A half-typed date stays in the field's parts; emptied as a whole.
                    self.js("arguments[0].value = ''", self.element(field))
                elif field == "domains":
                    self.type_into(field, "google.com")
                else:
                    self.type_into(field, "10" if field == "count" else "640")
                self.press_get()
                self.assertEqual(self.element(field).get_attribute("aria-invalid"), None)
                self.assertEqual(self.chart_state()["status"], "")

    def test_the_page_advertises_no_address_the_front_refuses(self):
        self.open_page()
        text = self.js("return document.documentElement.outerHTML")
        for refused in ("/stats", "/metrics"):
            self.assertNotIn(refused, text)

    def test_a_dark_page_asks_for_a_dark_chart(self):
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                                    {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
        try:
            self.open_page()
            address = self.press_get()
            self.assertEqual(address, g_service.base + "/graph?" + kDefaultQuery + "&theme=dark")
            self.assertTrue(self.element("as-svg").get_property("href").endswith("&theme=dark&format=svg"))
            self.assertTrue(self.element("as-csv").get_property("href").endswith(kDefaultQuery + "&format=csv"))
            background = self.js("return getComputedStyle(document.body).backgroundColor")
            self.assertEqual(background, "rgb(21, 25, 29)")
        finally:
            self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
        self.open_page()
        self.assertEqual(self.js("return getComputedStyle(document.body).backgroundColor"), "rgb(255, 255, 255)")

    def test_keyboard_reaches_every_input_in_order_and_enter_on_get_draws(self):
        self.open_page()
        self.element("domains").click()
        visited = ["domains"]
        for _ in range(20):
            self.driver.switch_to.active_element.send_keys(Keys.TAB)
            focused = self.js("return document.activeElement.id")
            if focused != visited[-1]:
                visited.append(focused)
            if focused == "get":
                break
        self.assertEqual(visited, ["domains", "width", "height", "count", "unit", "from", "until", "get"])
        self.driver.switch_to.active_element.send_keys(Keys.ENTER)
        self.assertEqual(self.wait_for_answer(), g_service.base + "/graph?" + kDefaultQuery)
        self.assertEqual((self.chart_state()["width"], self.chart_state()["height"]), (640, 480))
        self.assertEqual(self.unlabelled_controls(), [])

    def test_a_phone_sized_screen_gets_the_page_at_its_own_width(self):
        for width in (360, 390):
            with self.subTest(width):
                self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                            {"width": width, "height": 800, "deviceScaleFactor": 2, "mobile": True})
                try:
                    self.open_page()
                    self.press_get()
                    widths = self.js("return [window.innerWidth, document.documentElement.scrollWidth]")
                    self.assertEqual(widths, [width, width], "layout width and content width")
                    # The chart keeps its asked size (its words readable) and scrolls in its frame.
                    shown = self.js("""
                        const frame = document.getElementById("chart-frame");
                        const chart = document.getElementById("chart");
                        return [chart.clientWidth, frame.scrollWidth > frame.clientWidth,
                                frame.tabIndex];""")
                    self.assertEqual(shown, [640, True, 0])
                finally:
                    self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_axe_finds_no_violation_on_phone_and_desktop(self):
        if not g_options.axe:
            self.skipTest("no axe.min.js given (--axe); install axe-core with npm outside the tree")
        with open(g_options.axe, encoding="utf-8") as script:
            axe = script.read()
        screens = [("desktop", None), ("phone", {"width": 360, "height": 800, "deviceScaleFactor": 2, "mobile": True})]
        for name, metrics in screens:
            with self.subTest(name):
                if metrics:
                    self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", metrics)
                try:
                    self.open_page()
                    self.press_get()
                    self.js(axe)
                    found = self.driver.execute_async_script(
                        "axe.run(document).then((r) => arguments[0](r.violations.map("
                        "(v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '))),"
                        " (e) => arguments[0](['axe failed: ' + e]))")
                    self.assertEqual(found, [])
                finally:
                    if metrics:
                        self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


class PlainFormTest(PageTestCase):
    """With scripts off the page is a plain form that GETs /graph, and the browser shows the PNG."""

    scripts = False

    def test_the_form_asks_for_the_chart_and_the_browser_shows_it(self):
        self.open_page()
        self.assertEqual(self.js("return document.documentElement.className"), "plain",
                         "the page's scripts ran: this browser was to have them off")
        self.assertFalse(self.element("domains").is_displayed())
        self.assertTrue(self.element("u1").is_displayed())
        self.assertEqual(self.unlabelled_controls(), [])

        self.type_into("u1", "google.com")
        self.type_into("u2", "yahoo.com")
        self.element("u3").clear()
        self.element("u4").clear()
        self.type_into("width", "500")
        self.type_into("height", "320")
        self.type_into("span", "6m")
        self.element("get").click()
        wait_until("the chart's address", lambda: urllib.parse.urlsplit(self.driver.current_url).path == "/graph")
        wait_until("the picture", lambda: self.js("return document.readyState") == "complete")

        asked = urllib.parse.parse_qs(urllib.parse.urlsplit(self.driver.current_url).query, keep_blank_values=True)
        self.assertEqual([u for u in asked["u"] if u], ["google.com", "yahoo.com"])
        self.assertEqual((asked["w"], asked["h"], asked["r"], asked["y"]), (["500"], ["320"], ["6m"], ["r"]))
        self.assertEqual(self.js("return document.contentType"), "image/png")
        self.assertEqual(self.js("return [document.images[0].naturalWidth, document.images[0].naturalHeight]"),
                         [500, 320])
        status, headers, body = http_get(self.driver.current_url)
        self.assertEqual((status, headers["Content-Type"]), (200, "image/png"))
        self.assertEqual(png_size(body), (500, 320))


def setUpModule():
    global g_service, g_browser
    for program in (kChromium, kChromedriver):
        if not os.access(program, os.X_OK):
            raise RuntimeError(program + " is missing: install chromium and chromium-driver")
    shutil.rmtree(g_options.work, ignore_errors=True)
    os.makedirs(g_options.work)
    g_service = GraphService(g_options.graphd, g_options.work)
    if not g_service.favicon_served:
        print("note: the service serves no /favicon.ico; the browser's 404 for it is allowed", file=sys.stderr)
    g_browser = Browser(g_options.work, "scripted")


def tearDownModule():
    if g_browser:
        g_browser.quit()
    if g_service:
        g_service.stop()


def stop_on_signal(number, frame):
    tearDownModule()
    os._exit(128 + number)


def main():
    global g_options
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--graphd", required=True, help="the sitegauge-graphd program")
    parser.add_argument("--work", required=True, help="a folder this test may empty and fill")
    parser.add_argument("--axe", default=os.environ.get("SITEGAUGE_AXE_JS", ""),
                        help="axe-core's axe.min.js, for the accessibility check")
    g_options, rest = parser.parse_known_args()
    # A stop from outside still ends the service and the browsers.
    signal.signal(signal.SIGTERM, stop_on_signal)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
