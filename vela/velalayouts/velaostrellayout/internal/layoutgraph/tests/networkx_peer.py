"""Graph facts from networkx for the layout engine's walk and preflight tests.

Reads graphs from standard input, one per block:
  N <count>        nodes 1..count
  E <a> <b>        an edge
  P <child> <parent>   a container link
  END
and answers one line per graph: the smallest node of each node's component
over edges only, then over edges and container links, and the container
relation's verdict: "cycle", "deep" (a chain of more than 256 nodes) or "ok".
"""
import sys

import networkx as nx


def answer(count, edges, parents):
    plain = nx.Graph()
    plain.add_nodes_from(range(1, count + 1))
    plain.add_edges_from(edges)
    both = plain.copy()
    both.add_edges_from(parents)
    tree = nx.DiGraph()
    tree.add_nodes_from(range(1, count + 1))
    tree.add_edges_from(parents)  # child -> parent
    if not nx.is_directed_acyclic_graph(tree):
        verdict = "cycle"
    else:
        longest = nx.dag_longest_path_length(tree) + 1  # nodes on the chain
        verdict = "deep" if longest > 256 else "ok"
    fields = []
    for g in (plain, both):
        low = {}
        for component in nx.connected_components(g):
            m = min(component)
            for n in component:
                low[n] = m
        fields.append(",".join(str(low[n]) for n in range(1, count + 1)))
    return " ".join(fields + [verdict])


def main():
    count, edges, parents = 0, [], []
    out = []
    for line in sys.stdin:
        parts = line.split()
        if not parts:
            continue
        if parts[0] == "N":
            count, edges, parents = int(parts[1]), [], []
        elif parts[0] == "E":
            edges.append((int(parts[1]), int(parts[2])))
        elif parts[0] == "P":
            parents.append((int(parts[1]), int(parts[2])))
        elif parts[0] == "END":
            out.append(answer(count, edges, parents))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
