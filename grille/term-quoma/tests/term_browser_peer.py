# Drives headless Chromium against a RunCmd page running bash: types
# "echo hi" and Enter as key events and finds "hi" in the grid; resizes the
# terminal to 100x30 through window.quoma.send and reads "30 100" from
# stty size; sends Ctrl+C, Alt+x and F5 as key events to a raw-mode reader
# and reads their bytes back in hex. Prints "ok" or what went wrong.
import json, sys, time

from selenium import webdriver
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


def grid_lines(driver):
    text = driver.execute_script(
        "var g = document.querySelector('.term-grid'); return g ? g.innerText : '';")
    return [line.replace("\u00a0", " ").rstrip() for line in text.split("\n")]


def grid_has_line(driver, want):
    return any(line.strip() == want for line in grid_lines(driver))


def grid_contains(driver, want):
    return any(want in line for line in grid_lines(driver))


def main():
    url, marker = sys.argv[1], sys.argv[2]
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--no-sandbox"):
        options.add_argument(arg)
    from selenium.webdriver.chrome.service import Service
    service = Service(executable_path="/usr/bin/chromedriver")
    driver = webdriver.Chrome(options=options, service=service)
    try:
        driver.get(url)
        wait_for("socket", lambda: driver.execute_script(
            "return !!window.quoma && window.quoma.isOpen()"))
        wait_for("prompt", lambda: grid_contains(driver, "$") or grid_contains(driver, "#"))
        screen = driver.find_element(By.CSS_SELECTOR, ".term-screen")
        ActionChains(driver).move_to_element(screen).click().perform()
        wait_for("focus", lambda: driver.execute_script(
            "return document.activeElement === document.querySelector('.term-screen')"))

        # A few keys at a time, each few echoed on the prompt's line before
        # the next: the screen keeps ten events for a program that has not
        # read yet and drops the rest (a loaded machine may hold the input
        # loop back that long).
        def typed(text):
            for end in range(5, len(text) + 5, 5):
                ActionChains(driver).send_keys(text[end - 5:end]).perform()
                shown = tuple((prompt + text[:end]).rstrip() for prompt in ("# ", "$ "))
                wait_for(repr(text[:end]), lambda: any(
                    line.endswith(shown) for line in grid_lines(driver)))
            ActionChains(driver).send_keys(Keys.ENTER).perform()

        typed("echo hi")
        wait_for("hi", lambda: grid_has_line(driver, "hi"))

        driver.execute_script(
            "window.quoma.send({type: 'term-resize', data: JSON.stringify({cols: 100, rows: 30})});")
        wait_for("grid of 100x30", lambda: driver.execute_script(
            "var s = document.querySelector('.term-screen');"
            " return s.getAttribute('data-cols') + 'x' + s.getAttribute('data-rows');") == "100x30")
        typed("stty size")
        wait_for("30 100", lambda: grid_has_line(driver, "30 100"))

        # A hangup trap shows that bash ended by its terminal going away.
        typed("trap 'echo > " + marker + "' EXIT")
        typed("stty raw -echo; echo RAW; head -c 8 | od -An -tx1; stty sane")
        wait_for("raw mode", lambda: grid_has_line(driver, "RAW"))
        ActionChains(driver).key_down(Keys.CONTROL).send_keys("c").key_up(Keys.CONTROL).perform()
        ActionChains(driver).key_down(Keys.ALT).send_keys("x").key_up(Keys.ALT).perform()
        ActionChains(driver).send_keys(Keys.F5).perform()
        wait_for("key bytes", lambda: grid_contains(driver, "03 1b 78 1b 5b 31 35 7e"))
    finally:
        driver.quit()
    return "ok"


print(main())
