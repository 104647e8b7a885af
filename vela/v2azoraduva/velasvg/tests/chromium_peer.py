# Draws SVG documents in headless Chromium and compares the frames.
#   chromium_peer.py pairs.json
# pairs.json: [{"a": path, "b": path, "scheme": "light"|"dark", "rsvg": bool,
#               "fontconfig": path}]
# For each pair both files are drawn in Chromium under the colour scheme
# (or, with "rsvg", a is drawn by Chromium and b by rsvg-convert, which
# finds its fonts through the fontconfig file when one is given) and
# compared pixel by pixel. Prints one JSON object per pair: the share of
# pixels whose channels differ by more than 5 levels, and the largest
# difference.
import json
import os
import re
import subprocess
import sys
import tempfile

from PIL import Image, ImageChops
from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def chromium():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--no-sandbox",
                "--hide-scrollbars", "--force-device-scale-factor=1"):
        options.add_argument(arg)
    return webdriver.Chrome(options=options, service=Service(executable_path="/usr/bin/chromedriver"))


def view_box_size(path):
    # The outer svg's viewBox="0 0 W H": the frame both renderers draw.
    text = open(path, encoding="utf-8").read(4096)
    box = re.search(r'viewBox="0 0 (\d+) (\d+)"', text)
    return [int(box.group(1)), int(box.group(2))]


def shoot(driver, path, scheme, out):
    # Reduced motion stops the dash animations, so that two shots of one
    # document agree.
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
        "features": [{"name": "prefers-color-scheme", "value": scheme},
                     {"name": "prefers-reduced-motion", "value": "reduce"}]})
    size = view_box_size(path)
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": size[0], "height": size[1], "deviceScaleFactor": 1, "mobile": False})
    driver.get("file://" + path)
    driver.save_screenshot(out)
    driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
    return size


def compare(a, b):
    first = Image.open(a).convert("RGB")
    second = Image.open(b).convert("RGB").resize(first.size)
    diff = ImageChops.difference(first, second)
    pixels = list(diff.getdata())
    over = sum(1 for p in pixels if max(p) > 5)
    return {"over": over / max(1, len(pixels)), "max": max((max(p) for p in pixels), default=0)}


def main():
    pairs = json.load(open(sys.argv[1]))
    driver = chromium()
    out = []
    try:
        with tempfile.TemporaryDirectory() as tmp:
            for n, pair in enumerate(pairs):
                a, b = "%s/%da.png" % (tmp, n), "%s/%db.png" % (tmp, n)
                size = shoot(driver, pair["a"], pair["scheme"], a)
                if pair.get("rsvg"):
                    env = dict(os.environ)
                    if pair.get("fontconfig"):
                        env["FONTCONFIG_FILE"] = pair["fontconfig"]
                    subprocess.run(["rsvg-convert", "-w", str(size[0]), "-h", str(size[1]),
                                    "-b", "white", "-o", b, pair["b"]], check=True, env=env)
                    white = Image.new("RGB", Image.open(a).size, "white")
                    white.paste(Image.open(a).convert("RGB"))
                    white.save(a)
                else:
                    shoot(driver, pair["b"], pair["scheme"], b)
                out.append(compare(a, b))
    finally:
        driver.quit()
    print(json.dumps(out))


main()
