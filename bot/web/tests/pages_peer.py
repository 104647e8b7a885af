# Drives headless Chromium through the application's dashboard and agent
# page: the spinner until the agent starts, then (without a reload) the
# browsers, five stat cards and the disconnected badge; the logos load; the
# sidebar toggled in one tab widens it in the other; "/agent" redirects.
# Prints "ok" or what went wrong. Arguments: the base URL, and a path for a
# screenshot of the dashboard (or "-").
import sys, time, urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By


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


def post(url):
    urllib.request.urlopen(urllib.request.Request(url, method="POST"), timeout=60).read()


def aside_width(driver):
    classes = driver.find_element(By.TAG_NAME, "aside").get_attribute("class").split()
    return [c for c in classes if c in ("w-16", "w-64")]


def main():
    base, shot = sys.argv[1], sys.argv[2]
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--no-sandbox",
                "--window-size=1280,1000"):
        options.add_argument(arg)
    driver = webdriver.Chrome(options=options, service=Service(executable_path="/usr/bin/chromedriver"))
    try:
        driver.get(base + "/")
        wait_for("the socket", lambda: driver.execute_script("return !!window.quoma && window.quoma.isOpen()"))
        if not driver.find_elements(By.CSS_SELECTOR, ".loading.loading-spinner"):
            return "no spinner before start"
        if driver.find_elements(By.TAG_NAME, "aside"):
            return "the sidebar before start"
        driver.execute_script("window.__stayed = 1")

        post(base + "/ctl/start")
        wait_for("the dashboard", lambda: "User Browser" in driver.find_element(By.TAG_NAME, "body").text)
        if driver.execute_script("return window.__stayed") != 1:
            return "the page reloaded"
        cards = driver.find_elements(By.CSS_SELECTOR, ".grid.grid-cols-2 > .card")
        if len(cards) != 5:
            return "cards: %d" % len(cards)
        labels = [c.find_element(By.CSS_SELECTOR, ".text-xs").text for c in cards]
        if labels != ["AI requests active", "AI requests total", "Workflows running", "Hushpost runs", "Posts Muted"]:
            return "card labels " + repr(labels)
        if "Browser Disconnected" not in driver.find_element(By.TAG_NAME, "body").text:
            return "no disconnected badge"
        logos = driver.find_elements(By.CSS_SELECTOR, ".avatar img")
        if len(logos) != 4:
            return "logos: %d" % len(logos)
        wait_for("the logos", lambda: all(driver.execute_script("return arguments[0].complete && arguments[0].naturalWidth > 0", l) for l in logos))
        if shot != "-":
            driver.save_screenshot(shot)

        dash = driver.current_window_handle
        driver.switch_to.new_window("tab")
        driver.get(base + "/agent/")
        wait_for("the agent page", lambda: driver.find_elements(By.TAG_NAME, "textarea"))
        agent = driver.current_window_handle
        if aside_width(driver) != ["w-16"]:
            return "agent page width " + repr(aside_width(driver))

        driver.switch_to.window(dash)
        driver.find_element(By.CSS_SELECTOR, "button[title='toggle sidebar']").click()
        wait_for("the wide sidebar", lambda: aside_width(driver) == ["w-64"])
        driver.switch_to.window(agent)
        wait_for("the wide sidebar in the other tab", lambda: aside_width(driver) == ["w-64"])
        label = driver.find_element(By.XPATH, "//aside//span[text()='Agent']")
        if "hidden" in label.get_attribute("class").split():
            return "labels stay hidden"
        driver.find_element(By.CSS_SELECTOR, "button[title='toggle sidebar']").click()
        wait_for("the narrow sidebar", lambda: aside_width(driver) == ["w-16"])
        driver.switch_to.window(dash)
        wait_for("the narrow sidebar in the first tab", lambda: aside_width(driver) == ["w-16"])

        driver.get(base + "/agent")
        wait_for("the redirect", lambda: driver.current_url == base + "/agent/")
        return "ok"
    finally:
        driver.quit()


if __name__ == "__main__":
    print(main())
