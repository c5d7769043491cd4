#!/usr/bin/env python3
"""The published site in headless Chromium, for `make bench` (qavo_bench).

Usage: site_browser.py SITE ROUNDS

SITE is a site that `fdbtool list --format html --output SITE/` wrote for a
generated board (bench/site.cpp). Loaded from file://, each figure the
median of ROUNDS fresh loads: the first contentful paint of the index page
and of the largest area page (and when their load ended), and for a few
words the time from the last keystroke of the word to its first hits on
the screen, each typed into a page just loaded, so that the search index is
loaded for it. Prints one line per figure; exit status 77 (with the reason)
where Selenium or Chromium is missing.
"""
import os
import shutil
import statistics
import sys
import tempfile

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print("skipped: python3-selenium is not installed")
    sys.exit(77)

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
DRIVER = shutil.which("chromedriver")
if CHROMIUM is None or DRIVER is None:
    print("skipped: chromium or chromium-driver is not installed")
    sys.exit(77)

# What is typed: a file name, an accented word without its accents, an
# area's name and a word in half the descriptions.
WORDS = [("a file's name", "f0500123"), ("an accented word", "creme"), ("an area's name", "graphics"),
         ("a common word", "utility")]

WATCH = """
var want = arguments[0], box = document.getElementById('filter'), hits = document.getElementById('hits');
window.benchSearch = {last: 0, done: 0};
box.addEventListener('input', function () { window.benchSearch.last = performance.now(); });
new MutationObserver(function () {
  if (hits.dataset.query === want && !window.benchSearch.done)
    requestAnimationFrame(function () { window.benchSearch.done = performance.now(); });
}).observe(hits, {attributes: true, childList: true, subtree: true});
"""


def start_browser(work):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for arg in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + os.path.join(work, "profile")):
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(executable_path=DRIVER), options=options)


def paint_and_load(browser, url):
    browser.get(url)
    # The paint's entry is queued a moment after the paint itself.
    WebDriverWait(browser, 10, poll_frequency=0.01).until(
        lambda b: b.execute_script("return performance.getEntriesByName('first-contentful-paint').length > 0"))
    return browser.execute_script(
        "return [performance.getEntriesByName('first-contentful-paint')[0].startTime,"
        "        performance.getEntriesByType('navigation')[0].loadEventEnd];")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    site, rounds = os.path.abspath(sys.argv[1]), int(sys.argv[2])
    pages = [f for f in os.listdir(site) if f.startswith("area-")]
    largest = max(pages, key=lambda f: os.path.getsize(os.path.join(site, f)))
    with tempfile.TemporaryDirectory(prefix="site_browser_") as work:
        browser = start_browser(work)
        try:
            browser.set_window_size(1200, 900)
            for label, page in (("index page", "index.html"), ("largest area page, " + largest, largest)):
                runs = [paint_and_load(browser, "file://" + os.path.join(site, page)) for _ in range(rounds)]
                rows = browser.execute_script("return document.querySelectorAll('tbody tr').length")
                print("first paint, %-38s %6.0f ms   (loaded %5.0f ms, %d rows)"
                      % (label, statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs), rows))
            wait = WebDriverWait(browser, 30, poll_frequency=0.01)
            for label, word in WORDS:
                times, said = [], ""
                for _ in range(rounds):
                    browser.get("file://" + os.path.join(site, "index.html"))
                    browser.execute_script(WATCH, word)
                    browser.find_element(By.ID, "filter").send_keys(word)
                    wait.until(lambda b: b.execute_script("return window.benchSearch.done") > 0)
                    times.append(browser.execute_script("return window.benchSearch.done - window.benchSearch.last"))
                    said = browser.find_element(By.ID, "hits").text
                print("hits after the last keystroke, %-17s %-9s %6.0f ms   (%s)"
                      % (label, word, statistics.median(times), said))
        finally:
            browser.quit()
    return 0


if __name__ == "__main__":
    sys.exit(main())
