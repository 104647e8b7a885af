# Reads Atom documents with feedparser and prints, for each file given, one
# line: a JSON array of its entries with id, title, link, author and
# updated (absent parts as empty texts). The link is the first link
# element's and the author its name alone: feedparser's own summary fields
# put the id in place of a missing link, and the email after the name.
import json, sys

import feedparser

for path in sys.argv[1:]:
    parsed = feedparser.parse(path)
    entries = []
    for e in parsed.entries:
        links = e.get("links", [])
        entries.append({
            "id": e.get("id", ""),
            "title": e.get("title", ""),
            "link": links[0].get("href", "") if links else "",
            "author": e.get("author_detail", {}).get("name", ""),
            "updated": e.get("updated", ""),
        })
    print(json.dumps(entries, ensure_ascii=False))
