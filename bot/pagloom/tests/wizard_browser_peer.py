# Drives headless Chromium against a followed page's wizard: "Template Form"
# is the current step and ULVANE is enabled; the feed card reads "2 items";
# once the page machine enters GeneratingFeed (the control address asks the
# test for it) the first steps show done and the start button reads
# "⚡⚡⚡ ULVANEING ⚡⚡⚡" without a reload; "⏹ Cancel" brings the form back;
# "Delete All" with its modal leaves no previews in the store (counted by
# sqlite3) and none on the screen. Prints "ok" or what went wrong.
#   wizard_browser_peer.py http://127.0.0.1:PORT/ui/page-0/ http://127.0.0.1:CONTROL STORE.sqlite
import subprocess, sys, time, urllib.request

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


def count(store, table):
    return int(subprocess.run(["sqlite3", store, "SELECT count(*) FROM " + table],
                              capture_output=True, text=True, check=True).stdout.strip())


def socket_open(driver):
    return driver.execute_script("return !!window.quoma && window.quoma.isOpen()")


def step_classes(driver):
    return [li.get_attribute("class") for li in driver.find_elements(By.CSS_SELECTOR, "ul.steps li")]


def done(cls):
    return "step-success" in cls


def button(driver, text):
    for b in driver.find_elements(By.TAG_NAME, "button"):
        if b.text.strip() == text:
            return b
    raise Exception("no button " + text)


def main():
    wizard, control, store = sys.argv[1], sys.argv[2], sys.argv[3]
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--no-sandbox"):
        options.add_argument(arg)
    from selenium.webdriver.chrome.service import Service
    driver = webdriver.Chrome(options=options, service=Service(executable_path="/usr/bin/chromedriver"))
    try:
        driver.get(wizard)
        wait_for("the socket", lambda: socket_open(driver))
        if driver.title != "Ulvane Wizard":
            raise SystemExit("title: %r" % driver.title)
        steps = driver.find_elements(By.CSS_SELECTOR, "ul.steps li")
        classes = step_classes(driver)
        if len(steps) != 8 or "step-warning" not in classes[0] or "Template Form" not in steps[0].text:
            raise SystemExit("first step: %r %r" % (classes[:1], steps[0].text if steps else ""))
        if any(done(c) or "step-warning" in c for c in classes[1:]):
            raise SystemExit("later steps not pending: %r" % classes)
        if not button(driver, "ULVANE").is_enabled():
            raise SystemExit("ULVANE is disabled while idle")
        if button(driver, "⏹ Cancel").is_enabled():
            raise SystemExit("Cancel is enabled while idle")
        badges = [s.text for s in driver.find_elements(By.CSS_SELECTOR, ".card span.badge")]
        if "2 items" not in badges:
            raise SystemExit("feed badges: %r" % badges)
        if len(driver.find_elements(By.CSS_SELECTOR, "input[name=preview]")) != 2:
            raise SystemExit("preview cards: %d" % len(driver.find_elements(
                By.CSS_SELECTOR, "input[name=preview]")))

        # The page machine moves on; the page follows without a reload.
        driver.execute_script("window.notReloaded = true")
        urllib.request.urlopen(control + "/generating-feed").read()
        wait_for("step 3 reached", lambda: all(done(c) for c in step_classes(driver)[:4])
                 and not any(done(c) for c in step_classes(driver)[4:]))
        wait_for("the busy start button",
                 lambda: not button(driver, "⚡⚡⚡ ULVANEING ⚡⚡⚡").is_enabled())
        if not driver.execute_script("return window.notReloaded === true"):
            raise SystemExit("the page was reloaded")
        button(driver, "⏹ Cancel").click()
        wait_for("the idle form again", lambda: button(driver, "ULVANE").is_enabled()
                 and "step-warning" in step_classes(driver)[0])

        # Delete All behind the modal.
        button(driver, "Delete All").click()
        wait_for("the modal", lambda: driver.find_element(By.CSS_SELECTOR, ".modal-open"))
        if count(store, "pagloom_previews") != 2:
            raise SystemExit("previews deleted before the confirmation")
        driver.find_element(By.CSS_SELECTOR, ".modal-open .modal-action .btn-error").click()
        wait_for("no previews in the store", lambda: count(store, "pagloom_previews") == 0)
        wait_for("no preview cards", lambda: not driver.find_elements(By.CSS_SELECTOR, "input[name=preview]")
                 and not driver.find_elements(By.CSS_SELECTOR, ".modal-open"))
        if button(driver, "Delete All").is_enabled():
            raise SystemExit("Delete All is enabled without previews")
        print("ok")
    finally:
        driver.quit()


main()
