# Drives headless Chromium against a terminal screen page whose
# application echoes typed keys into its first row: checks that the page
# reports the size that fits, that typed keys reach the application and come
# back in the grid, and the browser script's rules (one install, default
# actions, Meta, mouse cells, clamping, release outside the window, hover,
# measured size). Prints "ok" or what went wrong.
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
                return True
        except Exception:
            pass
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


# Installs a recorder of every message the script sends.
RECORD = """
window.__sent = [];
var original = window.quoma.send;
window.quoma.send = function (m) { window.__sent.push(m); return original.apply(this, arguments); };
"""

# Synthetic events at a cell (or beside the grid), returning whether the
# default action was suppressed.
FIRE = """
var kind = arguments[0], opts = arguments[1];
var el = document.querySelector('.term-screen');
var grid = el.querySelector('.term-grid').getBoundingClientRect();
var probe = el.querySelector('.term-probe').getBoundingClientRect();
var init = {bubbles: true, cancelable: true, button: opts.button || 0, buttons: opts.buttons || 0,
            clientX: grid.left + (opts.cx + 0.5) * probe.width,
            clientY: grid.top + (opts.cy + 0.5) * probe.height,
            metaKey: !!opts.meta, ctrlKey: !!opts.ctrl, key: opts.key, code: opts.code || ''};
var target = opts.onBody ? document.body : el;
var ev;
if (kind.indexOf('key') === 0) ev = new KeyboardEvent(kind, init);
else if (kind === 'wheel') { init.deltaY = opts.deltaY || 0; ev = new WheelEvent(kind, init); }
else ev = new MouseEvent(kind, init);
target.dispatchEvent(ev);
return ev.defaultPrevented;
"""


def sent(driver):
    return [(m["type"], json.loads(m["data"])) for m in driver.execute_script("return window.__sent")]


def take(driver):
    got = sent(driver)
    driver.execute_script("window.__sent = []")
    return got


def check(what, got, want):
    if got != want:
        raise AssertionError("%s: got %r, want %r" % (what, got, want))


def run(driver, url):
    driver.set_window_size(900, 600)
    driver.get(url)
    wait_for("socket", lambda: driver.execute_script("return !!window.quoma && window.quoma.isOpen()"))
    # The grid follows the size that fits the window.
    fits = """
      var el = document.querySelector('.term-screen');
      var p = el.querySelector('.term-probe').getBoundingClientRect();
      return [Math.max(1, Math.floor(el.clientWidth / p.width)),
              Math.max(1, Math.floor(el.clientHeight / p.height)),
              +el.getAttribute('data-cols'), +el.getAttribute('data-rows')];
    """
    wait_for("grid size that fits", lambda: (lambda v: v[0] == v[2] and v[1] == v[3])(
        driver.execute_script(fits)))
    check("screen has the focus", driver.execute_script(
        "return document.activeElement === document.querySelector('.term-screen')"), True)
    driver.execute_script(RECORD)

    # Typed keys reach the application, which echoes them into the grid.
    ActionChains(driver).send_keys("hi").perform()
    ActionChains(driver).key_down(Keys.CONTROL).send_keys("q").key_up(Keys.CONTROL).perform()
    wait_for("echo of hi", lambda: "hi" in driver.find_element(By.CLASS_NAME, "term-grid").text)
    got = take(driver)
    check("typed keys", [(t, d["key"], d["ctrl"]) for t, d in got if t == "term-key"
                         and d["key"] in ("h", "i", "q")],
          [("term-key", "h", False), ("term-key", "i", False), ("term-key", "q", True)])

    # A second copy of the script installs nothing more.
    driver.execute_script("""
      var scripts = document.querySelectorAll('script');
      for (var i = 0; i < scripts.length; i++) {
        if (scripts[i].textContent.indexOf('__termScreen') >= 0) { eval(scripts[i].textContent); }
      }""")
    check("a sent, default suppressed", driver.execute_script(FIRE, "keydown", {"key": "a", "cx": 0, "cy": 0}), True)
    check("one message for a", [d["key"] for t, d in take(driver)], ["a"])
    check("F5 default kept", driver.execute_script(FIRE, "keydown", {"key": "F5", "cx": 0, "cy": 0}), False)
    check("F5 sent", [d["key"] for t, d in take(driver)], ["F5"])
    driver.execute_script(FIRE, "keydown", {"key": "c", "meta": True, "cx": 0, "cy": 0})
    check("Meta+C sends nothing", take(driver), [])

    # Mouse: cells, outside, clamped drags, release outside the window, hover.
    driver.execute_script(FIRE, "mousedown", {"cx": -0.45, "cy": 0, "buttons": 1})
    driver.execute_script(FIRE, "mouseup", {"cx": -0.45, "cy": 0})
    got = take(driver)
    check("left edge", [(d["action"], d["x"], d["y"]) for t, d in got], [("down", 0, 0), ("up", 0, 0)])
    driver.execute_script(FIRE, "mousedown", {"cx": -3, "cy": 0, "buttons": 1, "onBody": True})
    driver.execute_script(FIRE, "mouseup", {"cx": -3, "cy": 0, "onBody": True})
    check("click outside the grid sends nothing", take(driver), [])
    driver.execute_script(FIRE, "mousedown", {"cx": 2, "cy": 1, "buttons": 1})
    time.sleep(0.05)
    driver.execute_script(FIRE, "mousemove", {"cx": -20, "cy": 500, "buttons": 1, "onBody": True})
    time.sleep(0.05)
    driver.execute_script(FIRE, "mousemove", {"cx": 4, "cy": 1, "buttons": 0, "onBody": True})
    got = take(driver)
    rows = driver.execute_script("return +document.querySelector('.term-screen').getAttribute('data-rows')")
    check("drag clamped, then released outside", [(d["action"], d["x"], d["y"], d.get("button"), d["buttons"])
                                                   for t, d in got],
          [("down", 2, 1, 0, 1), ("move", 0, rows - 1, None, 1), ("up", 0, rows - 1, 0, 0)])
    time.sleep(0.05)
    driver.execute_script(FIRE, "mousemove", {"cx": 3, "cy": 3, "buttons": 0})
    check("hover off sends no moves", take(driver), [])
    check("wheel suppressed", driver.execute_script(FIRE, "wheel", {"cx": 1, "cy": 2, "deltaY": -3}), True)
    check("wheel", [(t, d["x"], d["y"], d["deltaY"]) for t, d in take(driver)], [("term-wheel", 1, 2, -3)])

    # An 800 x 600 screen with a 10 x 20 probe fits 80 x 30.
    driver.execute_script("""
      var el = document.querySelector('.term-screen');
      el.style.width = '800px'; el.style.height = '600px';
      var p = el.querySelector('.term-probe');
      p.style.width = '10px'; p.style.height = '20px';
      window.dispatchEvent(new Event('resize'));""")
    wait_for("measured size", lambda: [d for t, d in sent(driver) if t == "term-resize"])
    check("measured size", [(d["cols"], d["rows"]) for t, d in take(driver) if t == "term-resize"], [(80, 30)])


def main():
    url = sys.argv[1]
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--no-sandbox"):
        options.add_argument(arg)
    from selenium.webdriver.chrome.service import Service
    driver = webdriver.Chrome(options=options, service=Service(executable_path="/usr/bin/chromedriver"))
    try:
        run(driver, url)
    except AssertionError as e:
        return str(e)
    finally:
        driver.quit()
    return "ok"


print(main())
