# Drives headless Chromium against the gallery of a store with 40 feeds and
# 16 layouts: the header badges and the pager; a click on the feeds' "ID"
# header sorts ascending; a feed switched off stays off after a reload;
# Delete with its modal removes the row from the store (counted by sqlite3)
# and from the screen; the theme toggle switches "data-theme" in two tabs and
# stores "larimo-theme"; a page of another origin cannot open the gallery's
# WebSocket. Prints "ok" or what went wrong.
#   gallery_browser_peer.py http://127.0.0.1:PORT STORE.sqlite
import http.server, socketserver, subprocess, sys, threading, time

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


def count(store, table, where=""):
    sql = "SELECT count(*) FROM " + table + (" WHERE " + where if where else "")
    return int(subprocess.run(["sqlite3", store, sql], capture_output=True, text=True,
                              check=True).stdout.strip())


def socket_open(driver):
    return driver.execute_script("return !!window.quoma && window.quoma.isOpen()")


def first_feed_row(driver):
    return driver.find_element(By.CSS_SELECTOR, "#feeds tbody tr").get_attribute("id")


def id_header(driver):
    for th in driver.find_elements(By.CSS_SELECTOR, "#feeds thead th"):
        if th.text.startswith("ID"):
            return th
    raise Exception("no ID header")


# A page of another origin that tries the gallery's WebSocket.
def foreign_server(gallery):
    ws_url = gallery.replace("http://", "ws://") + "/gallery/ws"
    page = ("<!DOCTYPE html><title>wait</title><script>"
            "var ws = new WebSocket(%r);"
            "ws.onopen = function () { document.title = 'open'; };"
            "ws.onclose = function () { if (document.title !== 'open') document.title = 'refused'; };"
            "</script>" % ws_url).encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)

        def log_message(self, *args):
            pass

    server = socketserver.TCPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    base, store = sys.argv[1], sys.argv[2]
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--no-sandbox",
                "--host-resolver-rules=MAP other-origin.test 127.0.0.1"):
        options.add_argument(arg)
    from selenium.webdriver.chrome.service import Service
    driver = webdriver.Chrome(options=options, service=Service(executable_path="/usr/bin/chromedriver"))
    foreign = foreign_server(base)
    try:
        url = base + "/gallery/"
        driver.get(url)
        wait_for("the socket", lambda: socket_open(driver))
        badges = [a.text for a in driver.find_elements(By.CSS_SELECTOR, "header a.badge")]
        if badges[:2] != ["40 feeds", "16 ulvanes"]:
            raise SystemExit("badges: %r" % badges)
        pager = driver.find_element(By.CSS_SELECTOR, "#feeds").text
        if "Page 1/3" not in pager:
            raise SystemExit("feeds pager: %r" % pager)
        if first_feed_row(driver) != "feed-40":
            raise SystemExit("first row before sorting: " + first_feed_row(driver))

        id_header(driver).click()
        wait_for("ID ascending", lambda: id_header(driver).text == "ID ▲"
                 and first_feed_row(driver) == "feed-1")

        # Switched off, it stays off after a reload.
        toggle = driver.find_element(By.CSS_SELECTOR, "#feed-1 input[type=checkbox]")
        if not toggle.is_selected():
            raise SystemExit("feed 1 starts switched off")
        toggle.click()
        wait_for("feed 1 off in the store", lambda: count(store, "pagloom_page_feeds",
                                                           "id = 1 AND enabled = 0") == 1)
        driver.refresh()
        wait_for("the socket after the reload", lambda: socket_open(driver))
        if driver.find_element(By.CSS_SELECTOR, "#feed-1 input[type=checkbox]").is_selected():
            raise SystemExit("feed 1 shows switched on after the reload")

        # Delete behind the modal.
        before = count(store, "pagloom_page_feeds")
        driver.find_element(By.ID, "feed-del-2").click()
        wait_for("the modal", lambda: driver.find_element(By.CSS_SELECTOR, ".modal-open"))
        driver.find_element(By.CSS_SELECTOR, ".modal-open .modal-action .btn-error").click()
        wait_for("feed 2 gone from the store",
                 lambda: count(store, "pagloom_page_feeds") == before - 1)
        wait_for("feed 2 gone from the screen",
                 lambda: not driver.find_elements(By.ID, "feed-2")
                 and not driver.find_elements(By.CSS_SELECTOR, ".modal-open"))

        # The theme in two tabs.
        first = driver.current_window_handle
        driver.switch_to.new_window("tab")
        driver.get(url)
        wait_for("the second socket", lambda: socket_open(driver))
        second = driver.current_window_handle

        def theme(handle):
            driver.switch_to.window(handle)
            return driver.execute_script("return document.documentElement.getAttribute('data-theme')")

        wait_for("one theme in both tabs", lambda: theme(first) == theme(second))
        old = theme(first)
        driver.find_element(By.CSS_SELECTOR, "[data-theme-toggle]").click()
        want = "coffee" if old == "light" else "light"
        wait_for("the new theme in both tabs",
                 lambda: theme(first) == want and theme(second) == want)
        driver.switch_to.window(first)
        stored = driver.execute_script("return window.localStorage.getItem('larimo-theme')")
        if stored != ("dark" if want == "coffee" else "light"):
            raise SystemExit("larimo-theme: %r after switching to %s" % (stored, want))

        # Another origin.
        driver.get("http://other-origin.test:%d/" % foreign.server_address[1])
        wait_for("the foreign socket to end", lambda: driver.title in ("open", "refused"))
        if driver.title != "refused":
            raise SystemExit("a page of another origin opened the gallery's socket")
        print("ok")
    finally:
        driver.quit()
        foreign.shutdown()


main()
