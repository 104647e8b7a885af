"""Parses an HTML document with html5lib and prints, as one JSON list, the
tag and attributes of every element below <body>, in document order."""
import json
import sys

import html5lib

with open(sys.argv[1], "rb") as f:
    document = html5lib.parse(f.read(), namespaceHTMLElements=False)
body = document.find("body")
print(json.dumps([[element.tag, dict(element.attrib)] for element in body.iter()]))
