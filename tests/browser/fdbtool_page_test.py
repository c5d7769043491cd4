#!/usr/bin/env python3
"""The page of `fdbtool list --format html` in a real browser.

Usage: fdbtool_page_test.py MAKE_PAGE_BOARD FDBTOOL

Writes the sample board with MAKE_PAGE_BOARD, makes its listing page with
FDBTOOL, loads the page from a file:// URL in headless Chromium through
Selenium and checks that the search box hides and shows the right rows as
one types, that a description with CP437 box drawing and one holding a
<script> element show as text, and that the page fits a phone's width.

Exit status 0 when every check passes, 1 when one fails, 77 (skipped) when
Chromium, its driver or Selenium is not installed.
"""
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def skip(reason):
    print("skipped: " + reason)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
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


def make_page(maker, fdbtool, work):
    board = os.path.join(work, "board")
    subprocess.run([maker, board], check=True)
    page = os.path.join(work, "page.html")
    env = dict(os.environ, QAVO="C:\\BBS\\BOARD", QAVO_DRIVES="C=" + board)
    subprocess.run([fdbtool, "list", "--format", "html", "--output", page], check=True, env=env, cwd=board)
    return page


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


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    with tempfile.TemporaryDirectory(prefix="fdbtool_page_") as work:
        page = make_page(sys.argv[1], sys.argv[2], work)
        browser = start_browser(work)
        try:
            run_checks(browser, page)
        finally:
            browser.quit()
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


def run_checks(browser, page):
    browser.set_window_size(1200, 900)
    browser.get("file://" + page)
    box = browser.find_element(By.ID, "filter")

    def shown_names():
        return [row.find_element(By.CSS_SELECTOR, ".name").text
                for row in browser.find_elements(By.CSS_SELECTOR, "tr.file") if row.is_displayed()]

    def shown_areas():
        return [area.get_attribute("id") for area in browser.find_elements(By.CSS_SELECTOR, "section.area")
                if area.is_displayed()]

    def type_filter(text):
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(Keys.DELETE)
        if text:
            box.send_keys(text)

    every = ["LHARC.ZIP", "NEW.ZIP", "OLD.ZIP", "TETRIS.ZIP", "GAME2.ZIP"]
    check(shown_names() == every, "every live entry shows before a search: %s" % shown_names())

    type_filter("tetr")
    check(shown_names() == ["TETRIS.ZIP"], "typing 'tetr' leaves TETRIS.ZIP: %s" % shown_names())
    check(shown_areas() == ["area-2"], "an area without a matching row hides: %s" % shown_areas())
    type_filter("TOOL")
    check(shown_names() == ["NEW.ZIP", "OLD.ZIP"],
          "'TOOL' finds the descriptions New tool and Old tool, in any case: %s" % shown_names())
    type_filter("game")
    check(shown_names() == ["GAME2.ZIP"], "'game' finds the name GAME2.ZIP and no other file: %s" % shown_names())
    comments = [row.text for row in browser.find_elements(By.CSS_SELECTOR, "tr.comment") if row.is_displayed()]
    check(comments == ["@Games"], "a comment that holds the text shows as well: %s" % comments)
    type_filter("no such file")
    check(shown_names() == [] and shown_areas() == [], "a text nowhere hides every row and area")
    type_filter("")
    check(shown_names() == every, "clearing the box shows every entry again")

    cells = {row.find_element(By.CSS_SELECTOR, ".name").text: row.find_element(By.CSS_SELECTOR, ".descr").text
             for row in browser.find_elements(By.CSS_SELECTOR, "tr.file")}
    title = browser.find_elements(By.CSS_SELECTOR, "tr.comment")[0].text
    check(title == "\u250c\u2500\u2500 Utilities \u2500\u2500\u2510",
          "CP437 box drawing shows as box drawing: %r" % title)
    check(cells["TETRIS.ZIP"] == "Falling blocks \u2554\u2550\u2557", "box drawing in a file's description")
    check(cells["LHARC.ZIP"] == "Archiver <script>document.body.dataset.hacked='1'</script>",
          "a <script> in a description shows as text: %r" % cells["LHARC.ZIP"])
    check(browser.execute_script("return document.body.dataset.hacked === undefined"),
          "and it never ran")
    check(browser.find_element(By.TAG_NAME, "h2").text == "Area 1: Utilities", "the area heading")

    browser.set_window_size(360, 740)
    inner = browser.execute_script("return window.innerWidth")
    wide = browser.execute_script("return document.documentElement.scrollWidth")
    check(wide <= inner, "the page fits a phone's width (%d of %d pixels)" % (wide, inner))
    check(not browser.find_element(By.CSS_SELECTOR, "thead").is_displayed(),
          "at phone width the column heads give way to one block per entry")


if __name__ == "__main__":
    sys.exit(main())
