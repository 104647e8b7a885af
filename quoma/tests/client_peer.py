# Drives headless Chromium against a scripted WebSocket server to check the
# browser client's own rules: redraw requests and their causes, boolean
# attributes, failed patches, binary queueing and unforwarded clicks.
# Prints "ok" or what went wrong.
import json, sys, time, urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

BASE = sys.argv[1]


def send(message):
    data = message if isinstance(message, bytes) else json.dumps(message).encode()
    kind = "binary" if isinstance(message, bytes) else "text"
    urllib.request.urlopen(urllib.request.Request(BASE + "/ctl/send?kind=" + kind, data=data, method="POST")).read()


def received():
    text = urllib.request.urlopen(BASE + "/ctl/received").read().decode()
    return [json.loads(line) for line in text.splitlines() if line]


def redraws():
    return [m for m in received() if m.get("type") == "redraw"]


def wait_for(what, predicate, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return
        time.sleep(0.05)
    raise SystemExit("timed out waiting for " + what)


def console(driver):
    return [e.get("message", "") for e in driver.get_log("browser")]


def main():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--no-sandbox"):
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(options=options, service=Service(executable_path="/usr/bin/chromedriver"))
    try:
        driver.get(BASE + "/")
        wait_for("socket", lambda: driver.execute_script("return !!window.quoma && window.quoma.isOpen()"))
        page = driver.page_source

        # A diff before any html: one redraw request, document untouched.
        send({"type": "diff", "ops": [{"op": 1, "pos": 0, "text": "x"}], "hash": "0"})
        wait_for("first redraw", lambda: len(redraws()) == 1)
        if not any("no full html baseline for a string diff" in line for line in console(driver)):
            return "no console cause for the early diff"

        # The html message is the baseline; boolean attributes follow "true".
        html = urllib.request.urlopen(BASE + "/").read().decode()
        send({"type": "html", "html": html})
        send({"type": "patch", "ops": [{"op": "attr", "path": [0], "name": "disabled", "value": "true"}]})
        wait_for("disabled", lambda: driver.execute_script("return document.getElementById('b').disabled"))
        send({"type": "patch", "ops": [{"op": "attr", "path": [0], "name": "disabled", "value": "false"}]})
        wait_for("enabled", lambda: not driver.execute_script("return document.getElementById('b').disabled"))

        # A patch that runs past the children: earlier operations stay, one
        # redraw; a second failure before the answer sends nothing more.
        send({"type": "patch", "ops": [{"op": "text", "path": [1, 0], "value": "changed"},
                                        {"op": "remove", "path": [7]}]})
        wait_for("second redraw", lambda: len(redraws()) == 2)
        if driver.find_element(By.ID, "t").text != "changed":
            return "the operation before the failing one was not kept"
        send({"type": "patch", "ops": [{"op": "remove", "path": [9]}]})
        time.sleep(0.5)
        if len(redraws()) != 2:
            return "a second failure sent another redraw"

        # A diff after a patch is refused even with a matching hash.
        send({"type": "html", "html": html})
        send({"type": "patch", "ops": [{"op": "text", "path": [1, 0], "value": "p"}]})
        send({"type": "diff", "ops": [], "hash": "0"})
        wait_for("third redraw", lambda: len(redraws()) == 3)
        if not any("dom was patched before a string diff" in line for line in console(driver)):
            return "no console cause for the diff after a patch"

        # 65 binary messages before a receiver: the last 64 reach it, oldest first.
        for i in range(65):
            send(bytes([i]))
        time.sleep(0.5)
        driver.execute_script(
            "window.got = []; window.quoma.setBinaryHandler(function (b) {"
            " window.got.push(new Uint8Array(b)[0]); });")
        got = driver.execute_script("return window.got")
        if got != list(range(1, 65)):
            return "binary queue: %s" % got

        # A click without a handler attribute sends nothing.
        before = len(received())
        driver.find_element(By.ID, "t").click()
        time.sleep(0.3)
        if len(received()) != before:
            return "a click without a handler was forwarded"
        # A click on the button with a handler attribute is forwarded.
        driver.find_element(By.ID, "h").click()
        wait_for("forwarded click", lambda: any(m.get("handler") == "abcd1234" for m in received()))
        click = [m for m in received() if m.get("handler") == "abcd1234"][0]
        if click.get("id") != "h" or click.get("button") != 0 or click.get("data") is not None:
            return "click message: %s" % click
        if click.get("path") != "body > div > button#h":
            return "click path: %s" % click.get("path")
    finally:
        driver.quit()
    return "ok"


print(main())
