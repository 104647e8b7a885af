# Drives headless Chromium against the traces page: clicks the label of the
# state Ready and checks that the page's state callback got "Ready", then
# clicks the middle of the first track and checks that the time callback got
# the middle of the time range (100 to 300). Prints "ok" or what went wrong.
import sys, time, urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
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


def last(base):
    return urllib.request.urlopen(base + "/ctl/last").read().decode()


def main():
    base = sys.argv[1]
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--no-sandbox",
                "--window-size=1200,800"):
        options.add_argument(arg)
    driver = webdriver.Chrome(options=options, service=Service(executable_path="/usr/bin/chromedriver"))
    try:
        driver.get(base + "/traces/")
        wait_for("socket", lambda: driver.execute_script("return !!window.quoma && window.quoma.isOpen()"))
        driver.find_element(By.CSS_SELECTOR, "#st-Ready .name").click()
        wait_for("state click", lambda: last(base).startswith("state=Ready|"))
        track = driver.find_elements(By.CSS_SELECTOR, ".track")[0]
        ActionChains(driver).move_to_element(track).click().perform()  # the centre
        wait_for("time click", lambda: "|time=" in last(base))
        # The centre pixel is within half a pixel of 50%: 200, or 199 when
        # that half pixel falls short and the time is cut.
        got = last(base).split("|time=")[1]
        if got not in ("199", "200"):
            return "time click gave " + got
    finally:
        driver.quit()
    return "ok"


if __name__ == "__main__":
    print(main())
