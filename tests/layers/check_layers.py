#!/usr/bin/env python3
"""The include graph between the libraries of the tree.

Reads the layer map the build writes (every library and program folder, its
layer and its public headers) and scans each production source of those
folders for #include "folder/file.h". Fails when
  - a file includes a header of a higher layer,
  - the includes between units form a cycle (within one layer too),
  - a file includes a header of another unit that the unit does not name
    public, or one that does not exist,
  - a public header named in the map is missing,
  - a source folder below a unit's folder belongs to no unit,
  - a library links one of a higher layer, or the links form a cycle.
Tests, benchmarks and fuzz targets are not scanned: they may reach the
internals of what they check.

usage: check_layers.py LAYER_MAP SOURCE_DIR
       check_layers.py --self-test
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE = re.compile(r'\.(h|hpp|cpp|cc|inc)$')


def read_map(path):
    layers, units = [], []
    unit = None
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] == 'layers':
                layers = words[1:]
            elif words[0] == 'unit':
                unit = {'name': words[1], 'layer': words[2], 'folders': [], 'public': set(),
                        'links': []}
                units.append(unit)
            elif words[0] == 'folders':
                unit['folders'] = words[1:]
            elif words[0] == 'public':
                unit['public'] = set(words[1:])
            elif words[0] == 'links':
                unit['links'] = words[1:]
    return layers, units


def check(layers, units, root):
    problems = []
    rank = {name: i for i, name in enumerate(layers)}
    owner = {}
    for u in units:
        if u['layer'] not in rank:
            problems.append(f"{u['name']}: LAYER {u['layer']} is none of {' '.join(layers)} "
                            f"(kerova_library ... LAYER in {'/'.join(u['folders'])}/CMakeLists.txt)")
            continue
        for d in u['folders']:
            owner[d] = u
        for h in sorted(u['public']):
            if not os.path.isfile(os.path.join(root, h)):
                problems.append(f"{u['name']}: public header {h} does not exist")

    def unit_of(folder):
        return owner.get(folder)

    edges = {}  # (from unit, to unit) -> first include seen
    for u in units:
        if u['layer'] not in rank:
            continue
        for d in u['folders']:
            top = os.path.join(root, d)
            if not os.path.isdir(top):
                problems.append(f"{u['name']}: folder {d} does not exist")
                continue
            for dirpath, dirnames, filenames in os.walk(top):
                rel_dir = os.path.relpath(dirpath, root)
                if rel_dir != d:
                    if unit_of(rel_dir) is not None:
                        dirnames[:] = []  # scanned as a folder of its own
                    elif any(SOURCE.search(n) for n in filenames):
                        problems.append(f"{rel_dir}: sources in a folder of no library")
                    continue
                for n in sorted(filenames):
                    if not SOURCE.search(n):
                        continue
                    path = os.path.join(rel_dir, n)
                    with open(os.path.join(root, path), errors='replace') as f:
                        for number, line in enumerate(f, 1):
                            m = INCLUDE.match(line)
                            if not m or '/' not in m.group(1) or m.group(1).startswith('.'):
                                continue
                            target = m.group(1)
                            where = f"{path}:{number}: #include \"{target}\""
                            t = unit_of(os.path.dirname(target))
                            if t is None:
                                if os.path.isfile(os.path.join(root, target)):
                                    problems.append(f"{where}: a header of no library")
                                continue
                            if t is u:
                                continue
                            if rank[t['layer']] > rank[u['layer']]:
                                problems.append(
                                    f"{where}: {u['name']} ({u['layer']}) reaches up into "
                                    f"{t['name']} ({t['layer']})")
                            if target not in t['public']:
                                problems.append(f"{where}: not a public header of {t['name']}")
                            edges.setdefault((u['name'], t['name']), where)

    find_cycles(edges, 'cycle', problems)

    # The links between libraries follow the same order.
    by_name = {u['name']: u for u in units}
    links = {}
    for u in units:
        for name in u['links']:
            t = by_name.get(name)
            if t is None or t is u or u['layer'] not in rank:
                continue
            if rank[t['layer']] > rank[u['layer']]:
                problems.append(f"{u['name']} ({u['layer']}) links {name} ({t['layer']}) of a higher layer")
            links[(u['name'], name)] = f"{u['name']} links {name}"
    find_cycles(links, 'link cycle', problems)
    return problems


def find_cycles(edges, what, problems):
    """Adds one line per cycle found by depth-first search over edges, a map
    of (from, to) to the first place that shows the edge."""
    graph = {}
    for (a, b) in edges:
        graph.setdefault(a, []).append(b)
    state, stack = {}, []

    def visit(n):
        state[n] = 1
        stack.append(n)
        for m in sorted(graph.get(n, [])):
            if state.get(m) == 1:
                cycle = stack[stack.index(m):] + [m]
                steps = [edges[(cycle[i], cycle[i + 1])] for i in range(len(cycle) - 1)]
                problems.append(f"{what} " + " -> ".join(cycle) + ": " + "; ".join(steps))
            elif m not in state:
                visit(m)
        stack.pop()
        state[n] = 2

    for n in sorted(graph):
        if n not in state:
            visit(n)


def self_test():
    """The check finds each kind of fault in a small tree made for it."""
    cases = [
        # (files, expected fragment or None for a clean tree)
        ({'a/a.h': '', 'b/b.h': '#include "a/a.h"\n', 'b/b.cpp': '#include "b/b.h"\n'}, None),
        ({'a/a.h': '#include "b/b.h"\n', 'b/b.h': ''}, 'reaches up into'),
        ({'a/a.h': '', 'a/inner.h': '', 'b/b.cpp': '#include "a/inner.h"\n'}, 'not a public header of A'),
        ({'a/a.h': '', 'c/c.h': '#include "d/d.h"\n', 'd/d.h': '#include "c/c.h"\n', 'b/b.h': ''},
         'cycle'),
        ({'a/a.h': '', 'b/b.h': '', 'b/stray/x.cpp': ''}, 'folder of no library'),
        ({'a/a.h': '', 'b/b.h': '', 'e/e.h': '', 'b/b.cpp': '#include "e/e.h"\n'}, 'a header of no library'),
        ({'a/a.h': '', 'b/b.h': '', '@links': {'A': ['B']}}, 'of a higher layer'),
        ({'a/a.h': '', 'b/b.h': '', '@links': {'C': ['D'], 'D': ['C']}}, 'link cycle'),
        ({'a/a.h': '', 'b/b.h': '', '@links': {'B': ['A'], 'C': ['A', 'D']}}, None),
        ({'a/a.h': '', 'b/b.h': '', '@layer': {'D': 'unassigned'}}, 'LAYER unassigned is none of'),
    ]
    layers = ['low', 'high']
    units = [
        {'name': 'A', 'layer': 'low', 'folders': ['a'], 'public': {'a/a.h'}},
        {'name': 'B', 'layer': 'high', 'folders': ['b'], 'public': {'b/b.h'}},
        {'name': 'C', 'layer': 'high', 'folders': ['c'], 'public': {'c/c.h'}},
        {'name': 'D', 'layer': 'high', 'folders': ['d'], 'public': {'d/d.h'}},
    ]
    failed = 0
    for i, (files, expected) in enumerate(cases):
        files = dict(files)
        links = files.pop('@links', {})
        layer = files.pop('@layer', {})
        for u in units:
            u['links'] = links.get(u['name'], [])
            u['layer'] = layer.get(u['name'], 'low' if u['name'] == 'A' else 'high')
        with tempfile.TemporaryDirectory() as root:
            for name in ['a', 'b', 'c', 'd']:
                os.makedirs(os.path.join(root, name), exist_ok=True)
            for c_h in ['c/c.h', 'd/d.h']:
                if c_h not in files:
                    open(os.path.join(root, c_h), 'w').close()
            for name, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                with open(os.path.join(root, name), 'w') as f:
                    f.write(text)
            problems = check(layers, units, root)
            found = any(expected in p for p in problems) if expected else not problems
            if not found:
                failed += 1
                print(f"self-test case {i}: expected {expected or 'no problem'}, got {problems}")
    print(f"self-test: {len(cases) - failed} of {len(cases)} cases pass")
    return 1 if failed else 0


def main(argv):
    if len(argv) == 2 and argv[1] == '--self-test':
        return self_test()
    if len(argv) != 3:
        print(__doc__)
        return 2
    layers, units = read_map(argv[1])
    if not layers or not units:
        print(f"{argv[1]}: no layers or no units")
        return 1
    problems = check(layers, units, argv[2])
    for p in problems:
        print(p)
    folders = sum(len(u["folders"]) for u in units)
    print(f"{len(units)} units in {folders} folders over {len(layers)} layers: "
          f"{len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
