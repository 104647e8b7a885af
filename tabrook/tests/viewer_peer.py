# Drives headless Chromium through the viewer app: the table list, a sort
# by a column header, an edit saved to the database, a filter, and a typed
# statement in the SQL editor. Prints "ok" or what went wrong.
import sys, time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select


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


def column(driver, name):
    return [td.text for td in driver.find_elements(By.CSS_SELECTOR, "#data tbody td[data-col='%s'] .value" % name)]


def main():
    base = sys.argv[1]
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--no-sandbox"):
        options.add_argument(arg)
    driver = webdriver.Chrome(options=options, service=Service(executable_path="/usr/bin/chromedriver"))
    try:
        driver.get(base + "/")
        wait_for("the table list", lambda: driver.find_element(By.CSS_SELECTOR, "a.table-link[data-table='users']"))
        wait_for("the title", lambda: driver.find_element(By.ID, "title").text == "Tabrook - embed")
        names = [a.text for a in driver.find_elements(By.CSS_SELECTOR, "a.table-link")]
        if names != ["teams", "users"]:
            return "tables: %r" % names

        driver.find_element(By.CSS_SELECTOR, "a.table-link[data-table='users']").click()
        wait_for("the rows", lambda: column(driver, "name") == ["Cy", "Ann", "Bob"])
        if "/table/users" not in driver.current_url:
            return "url: " + driver.current_url

        sort = lambda: driver.find_element(By.CSS_SELECTOR, "th[data-col='name'] .sort")
        sort().click()
        wait_for("ascending", lambda: column(driver, "name") == ["Ann", "Bob", "Cy"])
        if "sort=name" not in driver.current_url or "direction=asc" not in driver.current_url:
            return "sort not in the address: " + driver.current_url
        sort().click()
        wait_for("descending", lambda: column(driver, "name") == ["Cy", "Bob", "Ann"])

        # Edit Bob (the second row) and save.
        cell = driver.find_elements(By.CSS_SELECTOR, "#data tbody td[data-col='name']")[1]
        webdriver.ActionChains(driver).double_click(cell).perform()
        wait_for("the editor", lambda: driver.find_element(By.CSS_SELECTOR, ".cell-editor"))
        editor = driver.find_element(By.CSS_SELECTOR, ".cell-editor")
        editor.send_keys(Keys.CONTROL, "a")
        editor.send_keys("Zed", Keys.ENTER)
        wait_for("the save button", lambda: driver.find_element(By.ID, "save-all").text == "Save All (1)")
        driver.find_element(By.ID, "save-all").click()
        wait_for("the saved value", lambda: column(driver, "name") == ["Zed", "Cy", "Ann"]
                 and driver.find_element(By.ID, "status").text == "Changes saved")

        # A filter that keeps names containing "a" (case-insensitive).
        Select(driver.find_element(By.CSS_SELECTOR, "th[data-col='name'] select.filter-op")).select_by_value("icontains")
        value = driver.find_element(By.CSS_SELECTOR, "th[data-col='name'] input.filter-value")
        value.send_keys("A", Keys.ENTER)
        wait_for("the filtered rows", lambda: column(driver, "name") == ["Ann"])

        driver.find_element(By.ID, "sql-link").click()
        area = driver.find_element(By.ID, "sql")
        area.send_keys("SELECT name FROM users ORDER BY id")
        area.send_keys(Keys.CONTROL, Keys.ENTER)
        wait_for("the result", lambda: [td.text for td in driver.find_elements(By.CSS_SELECTOR, "#result td")] == ["Cy", "Ann", "Zed"])
        if not driver.find_element(By.ID, "sql-status").text.startswith("Query executed successfully"):
            return "status: " + driver.find_element(By.ID, "sql-status").text
    finally:
        driver.quit()
    return "ok"


print(main())
