#!/usr/bin/python3
"""Independent oracles for the graph query engine's tests.

  oracle.py load GRAPH.json DB.sqlite      writes the graph as SQL tables
  oracle.py match GRAPH.json PATTERNS.json  prints the rows of each pattern

The graph file lists machines as the test generated them. Both modes derive
the property graph the engine's snapshot describes (Machine, State and Tag
nodes; HAS, HAS_TAG, CHILD_OF, CONNECTED_TO and state-relation edges) on
their own, from the machine records, not from the engine.
"""
import json
import sqlite3
import sys


def tag_value(tag):
    return tag.split(":", 1)[1] if ":" in tag else tag


def src_id(tags):
    for tag in tags:
        if tag.startswith("src-id:") and tag_value(tag):
            return tag_value(tag)
    return ""


def build_graph(machines):
    """Nodes by id (label, props) and relationships (from, to, type, props)."""
    nodes = {}
    rels = []

    def machine_node(mid):
        nodes.setdefault(mid, ("Machine", {"id": mid}))

    known = {m["id"]: m for m in machines}
    for m in machines:
        mid = m["id"]
        nodes[mid] = ("Machine", {
            "id": mid, "parent": m["parent"], "schema_hash": m["schema_hash"],
            "mtime_sum": m["mtime_sum"], "queue_tick": m["queue_tick"],
            "mach_tick": m["mach_tick"]})
    for m in machines:
        mid = m["id"]
        if m["parent"]:
            machine_node(m["parent"])
        for s in m["states"]:
            nodes[mid + ":" + s["name"]] = ("State", {
                "mach": mid, "name": s["name"], "tick": s["tick"],
                "active": s["tick"] % 2 == 1})
        for t in m["tags"]:
            nodes[mid + "#" + t] = ("Tag", {"mach": mid, "name": t, "value": tag_value(t)})
        source = src_id(m["tags"])
        if source:
            machine_node(source)
    for m in machines:
        mid = m["id"]
        source = src_id(m["tags"])
        if m["parent"]:
            rels.append((mid, m["parent"], "CHILD_OF", {}))
        if source:
            rels.append((mid, source, "CONNECTED_TO", {}))
        for s in m["states"]:
            sid = mid + ":" + s["name"]
            rels.append((mid, sid, "HAS", {"auto": s["auto"], "multi": s["multi"]}))
            for kind in ("require", "add", "remove"):
                for target in s[kind]:
                    rels.append((sid, mid + ":" + target, kind.upper(), {}))
        for t in m["tags"]:
            rels.append((mid, mid + "#" + t, "HAS_TAG", {}))
    del known
    return nodes, rels


def load(graph_path, db_path):
    machines = json.load(open(graph_path))["machines"]
    nodes, _ = build_graph(machines)
    db = sqlite3.connect(db_path)
    db.executescript("""
        CREATE TABLE machines (id TEXT PRIMARY KEY, known INTEGER NOT NULL, parent TEXT,
                               mtime_sum INTEGER, queue_tick INTEGER, mach_tick INTEGER);
        CREATE TABLE states (mach TEXT NOT NULL, name TEXT NOT NULL, tick INTEGER NOT NULL,
                             active INTEGER NOT NULL, auto INTEGER NOT NULL,
                             multi INTEGER NOT NULL);
        CREATE TABLE tags (mach TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL);
        CREATE TABLE relations (mach TEXT NOT NULL, from_state TEXT NOT NULL,
                                to_state TEXT NOT NULL, kind TEXT NOT NULL);
        CREATE TABLE links (from_mach TEXT NOT NULL, to_mach TEXT NOT NULL);
        CREATE INDEX states_mach ON states (mach);
        CREATE INDEX relations_from ON relations (mach, from_state);
    """)
    for node_id, (label, props) in nodes.items():
        if label == "Machine":
            known = "queue_tick" in props
            db.execute("INSERT INTO machines VALUES (?, ?, ?, ?, ?, ?)",
                       (node_id, int(known), props.get("parent"), props.get("mtime_sum"),
                        props.get("queue_tick"), props.get("mach_tick")))
    for m in machines:
        for s in m["states"]:
            db.execute("INSERT INTO states VALUES (?, ?, ?, ?, ?, ?)",
                       (m["id"], s["name"], s["tick"], s["tick"] % 2, int(s["auto"]),
                        int(s["multi"])))
            for kind in ("require", "add", "remove"):
                for target in s[kind]:
                    db.execute("INSERT INTO relations VALUES (?, ?, ?, ?)",
                               (m["id"], s["name"], target, kind.upper()))
        for t in m["tags"]:
            db.execute("INSERT INTO tags VALUES (?, ?, ?)", (m["id"], t, tag_value(t)))
        if src_id(m["tags"]):
            db.execute("INSERT INTO links VALUES (?, ?)", (m["id"], src_id(m["tags"])))
    db.commit()
    db.close()


# Values: None, bool, int, float, str. Two values compare only when both are
# numbers or both have the same kind.
def kind(v):
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "bool"
    if isinstance(v, (int, float)):
        return "num"
    return "str"


def compare(a, b):
    if kind(a) == "null" or kind(b) == "null" or kind(a) != kind(b):
        return None
    return (a > b) - (a < b)


def evaluate(expr, binding, nodes):
    op = expr[0]
    if op == "cmp":
        _, cmp_op, var, prop, literal = expr
        value = nodes[binding[var]][1].get(prop)
        c = compare(value, literal)
        if c is None:
            return None
        return {"=": c == 0, "<>": c != 0, "<": c < 0, ">": c > 0}[cmp_op]
    if op == "not":
        v = evaluate(expr[1], binding, nodes)
        return None if v is None else not v
    a = evaluate(expr[1], binding, nodes)
    b = evaluate(expr[2], binding, nodes)
    if op == "and":
        if a is False or b is False:
            return False
        return None if a is None or b is None else True
    if a is True or b is True:  # or
        return True
    return None if a is None or b is None else False


def prop_matches(props, want):
    for key, literal in want.items():
        if key not in props:
            return False
        c = compare(props[key], literal)
        if c != 0:
            return False
    return True


def match(graph_path, patterns_path):
    machines = json.load(open(graph_path))["machines"]
    nodes, rels = build_graph(machines)
    out_rels = {}
    in_rels = {}
    for index, (a, b, _, _) in enumerate(rels):
        out_rels.setdefault(a, []).append(index)
        in_rels.setdefault(b, []).append(index)
    by_label = {}
    for node_id, (label, _) in nodes.items():
        by_label.setdefault(label, []).append(node_id)

    def node_ok(node_id, pattern):
        label, props = nodes[node_id]
        if pattern["labels"] and label not in pattern["labels"]:
            return False
        return prop_matches(props, pattern["props"])

    def rel_ok(index, pattern):
        _, _, typ, props = rels[index]
        if pattern["types"] and typ not in pattern["types"]:
            return False
        return prop_matches(props, pattern["props"])

    results = []
    for pattern in json.load(open(patterns_path)):
        pnodes, prels = pattern["nodes"], pattern["rels"]
        start = pnodes[0]
        candidates = by_label.get(start["labels"][0], []) if len(start["labels"]) == 1 \
            else list(nodes)
        rows = []

        def extend(k, binding, used):
            if k == len(prels):
                if pattern["where"] is None or evaluate(pattern["where"], binding, nodes) is True:
                    rows.append([binding[p["var"]] for p in pnodes] +
                                [rels[u][2] for u in used])
                return
            here = binding[pnodes[k]["var"]]
            rp = prels[k]
            indexes = []
            if rp["dir"] in ("out", "both"):
                indexes += out_rels.get(here, [])
            if rp["dir"] in ("in", "both"):
                indexes += [i for i in in_rels.get(here, [])
                            if not (rp["dir"] == "both" and rels[i][0] == here)]
            for index in indexes:
                if index in used or not rel_ok(index, rp):
                    continue
                a, b, _, _ = rels[index]
                other = a if a != here else b
                if not node_ok(other, pnodes[k + 1]):
                    continue
                var = pnodes[k + 1]["var"]
                if var in binding and binding[var] != other:
                    continue
                extended = dict(binding)
                extended[var] = other
                extend(k + 1, extended, used + [index])

        for candidate in candidates:
            if node_ok(candidate, start):
                extend(0, {start["var"]: candidate}, [])
        results.append(sorted(rows))
    json.dump(results, sys.stdout)


if __name__ == "__main__":
    if sys.argv[1] == "load":
        load(sys.argv[2], sys.argv[3])
    else:
        match(sys.argv[2], sys.argv[3])
