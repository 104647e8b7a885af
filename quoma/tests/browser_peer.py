# Drives headless Chromium against the live page test server: on each page
# (one per push mode) it clicks the counter three times and checks that it
# shows 3, lets the server make random re-renders, then checks that the
# browser's structure hash equals the server's and that the client never
# asked for a redraw. Prints "ok" or what went wrong.
import json, os, sys, time, urllib.request

from selenium import webdriver
from selenium.webdriver.common.by import By


def wait_for(what, predicate, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        try:
            if predicate():
                return True
        except Exception:
            pass
        time.sleep(0.05)
    raise SystemExit("timed out waiting for " + what)


def main():
    base, modes = sys.argv[1], sys.argv[2].split(",")
    churn = int(sys.argv[3])
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--no-sandbox"):
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    from selenium.webdriver.chrome.service import Service
    service = Service(executable_path="/usr/bin/chromedriver")
    driver = webdriver.Chrome(options=options, service=service)
    try:
        for mode in modes:
            driver.get(base + "/" + mode + "/")
            wait_for(mode + " socket", lambda: driver.execute_script(
                "return !!window.quoma && window.quoma.isOpen()"))
            for n in (1, 2, 3):
                driver.find_element(By.ID, "inc").click()
                wait_for(mode + " count %d" % n,
                         lambda: driver.find_element(By.ID, "count").text == str(n))
            driver.find_element(By.ID, "inner").click()
            wait_for(mode + " inner click", lambda: urllib.request.urlopen(
                base + "/ctl/" + mode + "/last").read().decode() == "inner|d1||")
            request = urllib.request.Request(base + "/ctl/" + mode + "/churn?n=%d" % churn, method="POST")
            urllib.request.urlopen(request, timeout=300).read()
            want = urllib.request.urlopen(base + "/ctl/" + mode + "/hash").read().decode()
            if not want:
                return mode + ": no server hash"
            wait_for(mode + " final hash " + want,
                     lambda: driver.execute_script("return window.quoma.domHash()") == want, 60)
            if os.environ.get("QUOMA_PEER_VERBOSE"):
                print(mode, want, driver.execute_script("return document.getElementById('items').children.length"), file=sys.stderr)
            for entry in driver.get_log("browser"):
                if "quoma: redraw" in entry.get("message", ""):
                    return mode + ": " + entry["message"]
    finally:
        driver.quit()
    return "ok"


print(main())
