#!/usr/bin/env python3
"""The pages of `fdbtool list --format html` in a real browser.

Usage: fdbtool_page_test.py MAKE_PAGE_BOARD FDBTOOL

The single page: writes the sample board with MAKE_PAGE_BOARD, makes its
listing page with FDBTOOL (--all, so that every kind of entry is on it),
loads it from a file:// URL in headless Chromium through Selenium and checks
that the search box hides and shows the right rows as one types, counts the
hits and says when nothing matches, that a description with CP437 box
drawing and one holding a <script> element show as text, and that the page
fits a phone's width. The sample board's site: a hit of its search shows
the description holding a <script> element as text, and the name of an
area whose entries its callers do not see finds none of them.

The site of a generated board: writes a generated board (MAKE_PAGE_BOARD --generated), makes its
site with FDBTOOL --output DIR/ and checks, from file:// and from a web
server, that the index links to every area page, that a search across the
areas finds a file name, an accented word typed without its accents and an
area's name, and never an entry the board hides, that a hit leads to its
row, and that a heading of box drawing is one block whose lines touch.

Exit status 0 when every check passes, 1 when one fails, 77 (skipped) when
Chromium, its driver or Selenium is not installed.
"""
import functools
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading

SKIP = 77


def skip(reason):
    print("skipped: " + reason)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    skip("python3-selenium is not installed")

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
DRIVER = shutil.which("chromedriver")
if CHROMIUM is None:
    skip("chromium is not installed")
if DRIVER is None:
    skip("chromium-driver is not installed")

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def run_fdbtool(fdbtool, board, *args):
    env = dict(os.environ, QAVO="C:\\BBS\\BOARD", QAVO_DRIVES="C=" + board)
    subprocess.run([fdbtool, "list", "--format", "html"] + list(args), check=True, env=env, cwd=board)


def start_browser(work):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for arg in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + os.path.join(work, "profile")):
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(executable_path=DRIVER), options=options)


def type_into(browser, text):
    box = browser.find_element(By.ID, "filter")
    box.send_keys(Keys.CONTROL, "a")
    box.send_keys(Keys.DELETE)
    if text:
        box.send_keys(text)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    maker, fdbtool = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="fdbtool_page_") as work:
        sample, generated = os.path.join(work, "sample"), os.path.join(work, "generated")
        subprocess.run([maker, sample], check=True)
        page, sample_site = os.path.join(work, "page.html"), os.path.join(work, "sample-site")
        run_fdbtool(fdbtool, sample, "--all", "--output", page)
        run_fdbtool(fdbtool, sample, "--output", sample_site + "/")
        subprocess.run([maker, "--generated", "4", "60", generated], check=True)
        site = os.path.join(work, "site")
        run_fdbtool(fdbtool, generated, "--output", site + "/")
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietHandler, directory=site))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        browser = start_browser(work)
        try:
            page_checks(browser, page)
            hit_text_checks(browser, "file://" + sample_site + "/")
            site_checks(browser, "file://" + site + "/", "from file://")
            site_checks(browser, "http://127.0.0.1:%d/" % server.server_address[1], "from a web server")
        finally:
            browser.quit()
            server.shutdown()
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


def page_checks(browser, page):
    browser.set_window_size(1200, 900)
    browser.get("file://" + page)

    def rows():
        return [r for r in browser.find_elements(By.CSS_SELECTOR, "table.entries tbody tr") if r.is_displayed()]

    def shown_names():
        return [r.find_elements(By.TAG_NAME, "td")[0].text for r in rows() if r.get_attribute("class") in ("", "m")]

    def shown_areas():
        return [area.get_attribute("id") for area in browser.find_elements(By.CSS_SELECTOR, "section.area")
                if area.is_displayed()]

    def hits():
        return browser.find_element(By.ID, "hits").text

    every = ["LHARC.ZIP", "NEW.ZIP", "OLD.ZIP", "TETRIS.ZIP", "GAME2.ZIP"]
    check(shown_names() == every, "every live entry shows before a search: %s" % shown_names())
    check(not browser.find_element(By.ID, "hits").is_displayed(), "no hit count before a search")

    type_into(browser, "tetr")
    check(shown_names() == ["TETRIS.ZIP"], "typing 'tetr' leaves TETRIS.ZIP: %s" % shown_names())
    check(shown_areas() == ["area-2"], "an area without a matching row hides: %s" % shown_areas())
    check(hits() == "1 match", "the hits are counted: %r" % hits())
    type_into(browser, "TOOL")
    check(shown_names() == ["NEW.ZIP", "OLD.ZIP"],
          "'TOOL' finds the descriptions New tool and Old tool, in any case: %s" % shown_names())
    check(hits() == "2 matches", "two hits: %r" % hits())
    type_into(browser, "games")
    check(shown_names() == ["TETRIS.ZIP", "GAME2.ZIP"] and len(rows()) == 3,
          "an area's name finds its entries, the comment @Games too: %s" % shown_names())
    type_into(browser, "no such file")
    check(shown_names() == [] and shown_areas() == [] and hits() == "no files match",
          "a text nowhere says so: %r" % hits())
    type_into(browser, "")
    check(shown_names() == every, "clearing the box shows every entry again")

    cells = {r.find_elements(By.TAG_NAME, "td")[0].text: r.find_elements(By.TAG_NAME, "td")[4].text
             for r in rows() if len(r.find_elements(By.TAG_NAME, "td")) == 5}
    drawing = browser.find_elements(By.CSS_SELECTOR, "tr.d pre")
    check(len(drawing) == 1 and drawing[0].text == "\u250c\u2500\u2500 Utilities \u2500\u2500\u2510",
          "CP437 box drawing shows as box drawing: %r" % [d.text for d in drawing])
    check(cells["TETRIS.ZIP"] == "Falling blocks \u2554\u2550\u2557", "box drawing in a file's description")
    check(cells["LHARC.ZIP"] == "Archiver <script>document.body.dataset.hacked='1'</script>",
          "a <script> in a description shows as text: %r" % cells["LHARC.ZIP"])
    check(browser.execute_script("return document.body.dataset.hacked === undefined"), "and it never ran")
    check(browser.find_element(By.TAG_NAME, "h2").text == "Area 1: Utilities", "the area heading")
    check(browser.title == "Files of BOARD", "the page's title names the board: %r" % browser.title)

    browser.set_window_size(360, 740)
    inner = browser.execute_script("return window.innerWidth")
    wide = browser.execute_script("return document.documentElement.scrollWidth")
    check(wide <= inner, "the page fits a phone's width (%d of %d pixels)" % (wide, inner))
    check(not browser.find_element(By.CSS_SELECTOR, "thead").is_displayed(),
          "at phone width the column heads give way to one block per entry")
    old = [r for r in rows() if r.text.startswith("OLD.ZIP")]
    after = browser.execute_script(
        "return [].map.call(arguments[0].cells, function (td) {"
        "  return getComputedStyle(td, '::after').content; });", old[0]) if old else []
    check(after[1:4] == ['" bytes"', 'none', '" downloads"'],
          "a phone's view says what the numbers are: %r" % after)


def site_search(browser, wait, text):
    """Types text into the search box; the line of hits and the cells of each hit."""
    type_into(browser, text)
    wait.until(lambda b: b.find_element(By.ID, "hits").get_attribute("data-query") == text)
    found = browser.execute_script(
        "return [].map.call(document.querySelectorAll('#results tbody tr'), function (tr) {"
        "  return [].map.call(tr.cells, function (td) { return td.textContent; }); });")
    return browser.find_element(By.ID, "hits").text, found


def hit_text_checks(browser, root):
    """The sample board's site: a hit, built from the search index, shows its texts as text."""
    browser.set_window_size(1200, 900)
    browser.get(root + "index.html")
    wait = WebDriverWait(browser, 10, poll_frequency=0.02)
    count, found = site_search(browser, wait, "archiver")
    check(count == "1 match" and found == [["Utilities", "LHARC.ZIP", "1058", "04-02-96", "0",
                                             "Archiver <script>document.body.dataset.hacked='1'</script>"]],
          "a hit's <script> shows as text: %r %r" % (count, found))
    check(browser.execute_script("return document.body.dataset.hacked === undefined"), "and it never ran")
    count, found = site_search(browser, wait, "games")
    check(count == "no files match" and found == [],
          "an area's name finds none of the entries its callers do not see: %r %r" % (count, found))


def site_checks(browser, root, how):
    browser.set_window_size(1200, 900)
    browser.get(root + "index.html")
    wait = WebDriverWait(browser, 10, poll_frequency=0.02)
    pages = [a.get_attribute("href") for a in browser.find_elements(By.CSS_SELECTOR, "main a")]
    check([p.rsplit("/", 1)[-1] for p in pages] == ["area-%d.html" % n for n in range(1, 6)],
          "%s: the index links to every area's page: %s" % (how, pages))
    headings = []
    for p in pages:
        browser.get(p)
        headings.append(browser.find_element(By.TAG_NAME, "h1").text)
    check(headings == ["Area 1: Utilities 1", "Area 2: Games 2", "Area 3: Graphics 3", "Area 4: Sound 4",
                       "Area 5: Empty"], "%s: each link leads to its area's page: %s" % (how, headings))

    browser.get(pages[0])
    drawing = browser.find_elements(By.CSS_SELECTOR, "tr.d pre")
    lines = drawing[0].text.split("\n") if drawing else []
    # The heading's three lines of box drawing and the comment below them.
    check(len(lines) == 4 and lines[0].startswith("\u2554\u2550") and lines[2].startswith("\u255a\u2550"),
          "%s: a run of comments with box drawing is one block: %r" % (how, lines))
    metrics = browser.execute_script(
        "var p = arguments[0], s = getComputedStyle(p);"
        "return [p.clientHeight - parseFloat(s.paddingTop) - parseFloat(s.paddingBottom),"
        "        parseFloat(s.lineHeight), parseFloat(s.fontSize)];", drawing[0]) if drawing else [0, 0, 1]
    check(abs(metrics[1] - metrics[2]) < 0.5 and abs(metrics[0] - 4 * metrics[1]) <= 1,
          "%s: its lines touch (%.1f px high, lines of %.1f px, font %.1f px)" % (how, *metrics))

    def search(text):
        return site_search(browser, wait, text)

    count, found = search("F0030007.zip")
    check(count == "1 match" and len(found) == 1 and found[0][:2] == ["Graphics 3", "F0030007.ZIP"],
          "%s: a file's name is found from another area's page: %r %r" % (how, count, found))
    check(not browser.find_element(By.ID, "content").is_displayed(), "%s: the hits stand in for the page" % how)
    browser.find_element(By.LINK_TEXT, "F0030007.ZIP").click()
    wait.until(lambda b: "area-3.html#e" in b.current_url)
    anchor = browser.current_url.rsplit("#", 1)[-1]
    row = browser.find_element(By.ID, anchor)
    check(row.find_elements(By.TAG_NAME, "td")[0].text == "F0030007.ZIP",
          "%s: the hit leads to its row on its area's page (%s)" % (how, anchor))

    count, found = search("creme")
    check(found and all("cr\u00e8me" in f[-1].lower() for f in found) and count.endswith("matches"),
          "%s: 'creme' finds the descriptions with cr\u00e8me: %r, %d shown" % (how, count, len(found)))
    count, found = search("MULLER naive")
    check(found and all("m\u00fcller" in f[-1].lower() and "na\u00efve" in f[-1].lower() for f in found),
          "%s: every word must match, each folded: %r" % (how, count))
    count, found = search("graphics")
    areas = set(f[0] for f in found)
    # Every entry that area 3 shows: its heading of three lines, a comment,
    # 58 files, a rule and 2 later additions.
    check(areas == {"Graphics 3"} and count == "65 matches",
          "%s: an area's name finds its entries: %r in %s" % (how, count, sorted(areas)))
    count, found = search("zip")
    check(count == "240 matches, the first 100 shown" and len(found) == 100,
          "%s: a hundred hits at first: %r, %d shown" % (how, count, len(found)))
    browser.find_element(By.CSS_SELECTOR, "button.more").click()
    wait.until(lambda b: len(b.find_elements(By.CSS_SELECTOR, "#results tbody tr")) == 200)
    check(browser.find_element(By.ID, "hits").text == "240 matches, the first 200 shown",
          "%s: and a hundred more on asking" % how)
    count, found = search("P0010000")
    check(count == "no files match" and found == [],
          "%s: a file behind an '@' comment is not found: %r" % (how, count))
    count, found = search("uploads below")
    check(count == "no files match", "%s: nor the board's '>' record: %r" % (how, count))
    search("")
    check(browser.find_element(By.ID, "content").is_displayed() and browser.find_element(By.ID, "hits").text == "",
          "%s: clearing the box brings the page back" % how)

    browser.set_window_size(360, 740)
    inner = browser.execute_script("return window.innerWidth")
    wide = browser.execute_script("return document.documentElement.scrollWidth")
    check(wide <= inner, "%s: an area's page fits a phone's width (%d of %d pixels)" % (how, wide, inner))
    rule = browser.execute_script(
        "var td = document.querySelector('tr.r td'), s = getComputedStyle(td);"
        "return [td.clientHeight - parseFloat(s.paddingTop) - parseFloat(s.paddingBottom),"
        "        parseFloat(s.lineHeight), td.scrollWidth > td.clientWidth];")
    check(rule[0] <= rule[1] + 1 and rule[2], "%s: on a phone a rule is cut, not wrapped: %r" % (how, rule))


if __name__ == "__main__":
    sys.exit(main())
