# Drives headless Chromium against the agent's web terminal: waits until its
# grid shows every text given after the URL (the chat as an SSH session sees
# it), then types a prompt of its own into the terminal and waits until the
# grid shows it as the user's message. Prints "ok" or what went wrong.
import sys, time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys


def wait_for(what, predicate, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        try:
            if predicate():
                return
        except Exception:
            pass
        time.sleep(0.05)
    raise SystemExit("timed out waiting for " + what)


def grid_text(driver):
    text = driver.execute_script(
        "var g = document.querySelector('.term-grid'); return g ? g.innerText : '';")
    return text.replace("\u00a0", " ")


def main():
    url, typed, texts = sys.argv[1], sys.argv[2], sys.argv[3:]
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--no-sandbox"):
        options.add_argument(arg)
    driver = webdriver.Chrome(options=options, service=Service(executable_path="/usr/bin/chromedriver"))
    try:
        driver.get(url)
        wait_for("the socket", lambda: driver.execute_script(
            "return !!window.quoma && window.quoma.isOpen()"))
        for text in texts:
            wait_for(repr(text), lambda: text in grid_text(driver))
        screen = driver.find_element(By.CSS_SELECTOR, ".term-screen")
        ActionChains(driver).move_to_element(screen).perform()
        driver.execute_script("document.querySelector('.term-screen').focus()")
        # A few keys at a time: the screen keeps ten events for a UI that has
        # not polled yet, and drops the rest.
        shown = ""
        for start in range(0, len(typed), 5):
            chunk = typed[start:start + 5]
            ActionChains(driver).send_keys(chunk).perform()
            shown += chunk
            wait_for(repr(shown), lambda: shown in grid_text(driver))
        ActionChains(driver).send_keys(Keys.ENTER).perform()
        wait_for("the sent prompt", lambda: grid_text(driver).count(typed) >= 1 and
                 "Enter text here..." in grid_text(driver))
    finally:
        driver.quit()
    return "ok"


print(main())
