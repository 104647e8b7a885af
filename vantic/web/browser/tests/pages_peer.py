# Drives headless Chromium through two tabs of the agent page and one of the
# dashboard: typed text that survives pushes, a prompt that shows in both
# tabs and empties both fields, interrupt and resume, an action button that
# looks pressed for half a second, the progress bar, the clock data, and a
# key entered on the dashboard that never appears in the page. Prints "ok"
# or what went wrong.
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


def main():
    base, key = sys.argv[1], sys.argv[2]
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--no-sandbox"):
        options.add_argument(arg)
    driver = webdriver.Chrome(options=options, service=Service(executable_path="/usr/bin/chromedriver"))
    try:
        tabs = []
        for _ in range(2):
            if tabs:
                driver.switch_to.new_window("tab")
            driver.get(base + "/agent/")
            wait_for("the socket", lambda: driver.execute_script("return !!window.quoma && window.quoma.isOpen()"))
            wait_for("the form", lambda: driver.find_element(By.CSS_SELECTOR, "textarea"))
            tabs.append(driver.current_window_handle)

        def on(tab):
            driver.switch_to.window(tab)
            return driver

        area = lambda: driver.find_element(By.CSS_SELECTOR, "textarea")
        button = lambda text: [b for b in driver.find_elements(By.CSS_SELECTOR, "form button") if b.text == text][0]

        # The bar and the clock data as drawn.
        on(tabs[0])
        width = driver.execute_script("return document.querySelector('.progress-bar').style.width")
        if width != "75%":
            return "bar width " + width
        diff = driver.find_element(By.ID, "clockmoji").get_attribute("data-diff")
        if diff != "[[],[],[],[]]":
            return "clock data " + diff

        # Typed text survives 20 pushes (its data-reset stays "0").
        on(tabs[1])
        area().send_keys("draft")
        post(base + "/ctl/push?n=20")
        wait_for("20 messages", lambda: len(driver.find_elements(By.CSS_SELECTOR, ".chat")) >= 20)
        if area().get_attribute("value") != "draft":
            return "draft lost: %r" % area().get_attribute("value")

        # A prompt from one tab shows in both and empties both fields.
        on(tabs[0])
        area().send_keys("hi")
        button("Send").click()
        for tab in tabs:
            on(tab)
            wait_for("the user bubble", lambda: any(
                b.text == "hi" for b in driver.find_elements(By.CSS_SELECTOR, ".chat-sender .chat-bubble")))
            wait_for("the empty field", lambda: area().get_attribute("value") == "")

        # Interrupt: "Resume" and a disabled field in both tabs; then resume.
        on(tabs[0])
        button("Interrupt").click()
        for tab in tabs:
            on(tab)
            wait_for("Resume", lambda: button("Resume") and not area().is_enabled())
        on(tabs[1])
        button("Resume").click()
        on(tabs[0])
        wait_for("Interrupt again", lambda: button("Interrupt") and area().is_enabled())

        # An action button is drawn pressed, then normal again. The page
        # notes each look as it is drawn: the pressed one lasts half a second,
        # which polling from here can miss on a busy machine.
        driver.execute_script("""
            const look = window.goLook = {pressed: false, released: false};
            const update = () => {
              const go = [...document.querySelectorAll(".card-body button")]
                  .find((b) => b.textContent.trim() === "Go");
              if (!go) return;
              if (go.classList.contains("btn-active")) look.pressed = true;
              else if (look.pressed) look.released = true;
            };
            new MutationObserver(update).observe(document.body,
                {subtree: true, childList: true, attributes: true, attributeFilter: ["class"]});
        """)
        go = lambda: [b for b in driver.find_elements(By.CSS_SELECTOR, ".card-body button") if b.text == "Go"][0]
        go().click()
        wait_for("the pressed look", lambda: driver.execute_script("return window.goLook.pressed"))
        wait_for("the normal look", lambda: driver.execute_script("return window.goLook.released"))
        if "btn-active" in go().get_attribute("class"):
            return "the button stayed pressed"

        # The dashboard's key: sent, never written into the page.
        driver.switch_to.new_window("tab")
        driver.get(base + "/")
        wait_for("the dashboard socket", lambda: driver.execute_script("return !!window.quoma && window.quoma.isOpen()"))
        field = lambda: driver.find_element(By.CSS_SELECTOR, "input[type=password]")
        wait_for("the key field", field)
        field().send_keys(key)
        driver.find_element(By.CSS_SELECTOR, "form button").click()
        wait_for("the key sent", lambda: urllib.request.urlopen(base + "/ctl/keys").read().decode() == "1")
        wait_for("the emptied key field", lambda: field().get_attribute("value") == "")
        for handle in driver.window_handles:
            driver.switch_to.window(handle)
            if key in driver.execute_script("return document.documentElement.outerHTML"):
                return "the key is in a page"
    finally:
        driver.quit()
    return "ok"


print(main())
