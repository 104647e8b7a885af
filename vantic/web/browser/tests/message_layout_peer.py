# Loads the agent page in headless Chromium with the page's own style sheets
# and checks that the markup of every message stays in its bubble: no
# element inside a bubble is taken out of the flow (fixed, absolute or
# sticky), where it could cover the page. Prints "ok <bubbles>" or the
# first element that escapes.
import sys, time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHECK = """
const bubbles = document.querySelectorAll('#msgs .chat-bubble');
for (const bubble of bubbles) {
  for (const el of bubble.querySelectorAll('*')) {
    const position = getComputedStyle(el).position;
    if (['fixed', 'absolute', 'sticky'].includes(position)) {
      return position + ': ' + el.outerHTML.slice(0, 80);
    }
  }
}
return 'ok ' + bubbles.length;
"""


def main():
    url, want = sys.argv[1], int(sys.argv[2])
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--no-sandbox"):
        options.add_argument(arg)
    driver = webdriver.Chrome(options=options, service=Service(executable_path="/usr/bin/chromedriver"))
    try:
        driver.get(url)
        end = time.time() + 30
        while time.time() < end:
            count = driver.execute_script("return document.querySelectorAll('#msgs .chat-bubble').length")
            if count >= want:
                break
            time.sleep(0.05)
        # The style sheets are loaded with the document; give the page's
        # scripts a moment to run.
        time.sleep(0.3)
        return driver.execute_script(CHECK)
    finally:
        driver.quit()


print(main())
