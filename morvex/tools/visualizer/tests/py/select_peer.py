#!/usr/bin/python3
"""Selector peer: lxml with cssselect runs each selector on an SVG file.

    select_peer.py diagram.svg selectors.json

Prints, per selector, one line: the positions (in document order, counting
elements only, the root being 0) of the elements it selects, as a JSON list;
or "error: ..." when cssselect refuses the selector. Element names are
compared without their namespace, as the C++ matcher does.
"""
import json
import sys

import cssselect
from lxml import etree


def main():
    tree = etree.parse(sys.argv[1], etree.XMLParser(huge_tree=True, resolve_entities=False))
    root = tree.getroot()
    for element in root.iter():
        if isinstance(element.tag, str):
            element.tag = etree.QName(element).localname
    elements = [e for e in root.iter() if isinstance(e.tag, str)]
    position = {e: i for i, e in enumerate(elements)}
    translator = cssselect.GenericTranslator()
    with open(sys.argv[2], encoding="utf-8") as f:
        selectors = json.load(f)
    for selector in selectors:
        try:
            xpath = translator.css_to_xpath(selector)
        except cssselect.SelectorError as err:
            print("error: %s" % err)
            continue
        found = sorted(position[e] for e in root.xpath(xpath))
        print(json.dumps(found))


if __name__ == "__main__":
    main()
