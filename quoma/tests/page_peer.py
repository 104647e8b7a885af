# A test peer for live pages: opens two WebSockets with Python's websockets,
# clicks through one, checks that both receive the same patch, and that its
# hash equals the structure hash html5lib computes from a fresh GET. Prints
# "ok" or what went wrong.
import asyncio, json, re, sys, urllib.request

import html5lib
import websockets

# The Unicode White_Space set (Python's str.isspace differs from it).
WHITE_SPACE = set("\u0009\u000a\u000b\u000c\u000d\u0020\u0085\u00a0\u1680"
                  "\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a"
                  "\u2028\u2029\u202f\u205f\u3000")


def fnv1a(text):
    h = 0x811C9DC5
    for b in text.encode("utf-8"):
        h ^= b
        h = (h * 0x01000193) & 0xFFFFFFFF
    return format(h, "x")


def structure_hash(page):
    doc = html5lib.parse(page, treebuilder="dom", namespaceHTMLElements=False)
    root = None
    stack = [doc]
    while stack:
        node = stack.pop()
        if node.nodeType == node.ELEMENT_NODE and node.hasAttribute("data-quoma-root"):
            root = node
            break
        stack.extend(reversed(node.childNodes))
    if root is None:
        return ""
    counts = []
    stack = [root]
    while stack:
        node = stack.pop()
        listed = []
        if node.nodeType == node.ELEMENT_NODE:
            for child in node.childNodes:
                if child.nodeType == child.TEXT_NODE and all(c in WHITE_SPACE for c in child.data):
                    continue
                if child.nodeType in (child.ELEMENT_NODE, child.TEXT_NODE, child.COMMENT_NODE):
                    listed.append(child)
        counts.append(str(len(listed)))
        stack.extend(reversed(listed))
    return fnv1a(",".join(counts))


async def main():
    base = sys.argv[1]  # http://127.0.0.1:port/app
    ws_url = base.replace("http://", "ws://") + "/ws"
    async with websockets.connect(ws_url, max_size=None) as a, \
               websockets.connect(ws_url, max_size=None) as b:
        first_a = json.loads(await a.recv())
        first_b = json.loads(await b.recv())
        if first_a["type"] != "html" or first_b["type"] != "html":
            return "first messages are no html"
        # The second connection's first sync may have been preceded by nothing.
        handler = re.search(r'data-quoma-click="([0-9a-f]{8})"', first_b["html"]).group(1)
        await a.send(json.dumps({"type": "click", "handler": handler, "button": 0}))
        patch_a = await asyncio.wait_for(a.recv(), 10)
        patch_b = await asyncio.wait_for(b.recv(), 10)
        if patch_a != patch_b:
            return "different patches: %s / %s" % (patch_a, patch_b)
        patch = json.loads(patch_a)
        if patch["type"] != "patch":
            return "not a patch: " + patch_a
        fresh = urllib.request.urlopen(base + "/").read().decode("utf-8")
        want = structure_hash(fresh)
        if patch.get("hash") != want:
            return "hash %s, html5lib says %s" % (patch.get("hash"), want)
        # A redraw request sends the whole page to both.
        await b.send(json.dumps({"type": "redraw", "handler": handler}))
        html_a = json.loads(await asyncio.wait_for(a.recv(), 10))
        html_b = json.loads(await asyncio.wait_for(b.recv(), 10))
        if html_a["type"] != "html" or html_b != html_a:
            return "redraw did not reach both"
        if structure_hash(html_a["html"]) != want:
            return "redraw html differs in structure"
    return "ok"


print(asyncio.run(main()))
