# Loads a page of sanitised hostile message snippets in headless Chromium,
# fires the events their attributes could have listened to on every
# element, and checks that nothing ran and that every link left is http(s)
# or mailto. Prints "ok <messages>" or what went wrong.
import sys, time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

FIRE = """
const names = ['click', 'mouseover', 'focus', 'load', 'error', 'toggle', 'animationstart'];
for (const el of document.querySelectorAll('.msg *')) {
  for (const name of names) el.dispatchEvent(new Event(name));
  if (el.focus) el.focus();
}
const bad = [];
for (const a of document.querySelectorAll('a[href]')) {
  if (!['http:', 'https:', 'mailto:'].includes(a.protocol)) bad.push(a.getAttribute('href'));
}
const scripts = document.querySelectorAll('.msg script, .msg iframe, .msg object, .msg embed, .msg svg').length;
return [window.__ran || 0, bad, scripts, document.querySelectorAll('.msg').length];
"""


def main():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--no-sandbox"):
        options.add_argument(arg)
    driver = webdriver.Chrome(options=options, service=Service(executable_path="/usr/bin/chromedriver"))
    try:
        driver.get(sys.argv[1])
        ran, bad, scripts, count = driver.execute_script(FIRE)
        # Give timers and late loads a moment, then look again.
        time.sleep(0.5)
        ran = driver.execute_script("return window.__ran || 0")
        if ran:
            return "%d payloads ran" % ran
        if bad:
            return "unsafe links: %r" % bad[:5]
        if scripts:
            return "%d active elements left" % scripts
        return "ok %d" % count
    finally:
        driver.quit()


print(main())
