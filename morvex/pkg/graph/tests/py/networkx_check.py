"""Checks a machine graph against networkx 2.8.

Usage: networkx_check.py GRAPH PAIRS
GRAPH lines: "v<TAB>id" or "e<TAB>source<TAB>target". PAIRS lines:
"a<TAB>b<TAB>length" with the store's path length (vertices on the path
minus one), or -1 when it found none. Prints the adjacency as
"id<TAB>sorted successors" lines, then "paths ok" or the first mismatch.
"""
import sys

import networkx as nx

graph = nx.DiGraph()
for line in open(sys.argv[1], encoding="utf-8"):
    parts = line.rstrip("\n").split("\t")
    if parts[0] == "v":
        graph.add_node(parts[1])
    else:
        graph.add_edge(parts[1], parts[2])
for node in sorted(graph.nodes):
    print(node + "\t" + " ".join(sorted(graph.successors(node))))
undirected = graph.to_undirected(as_view=True)
for line in open(sys.argv[2], encoding="utf-8"):
    a, b, length = line.rstrip("\n").split("\t")
    try:
        want = nx.shortest_path_length(undirected, a, b)
    except nx.NetworkXNoPath:
        want = -1
    if want != int(length):
        print("mismatch", a, b, want, length)
        sys.exit(0)
print("paths ok")
