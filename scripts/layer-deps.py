#!/usr/bin/env python3
"""Which layer of Source/ includes which.

Every quoted #include of a file under Source/ is resolved as the compiler resolves it (beside the
including file first, then from Source/) and counted as an edge from the including file's layer to
the included file's layer. The layers are Source's folders; the format wrappers under
Source/Processor (Vst3, Clap, Lv2) are layers of their own.

    scripts/layer-deps.py            the picture: one line per edge, with the files behind it
    scripts/layer-deps.py --brief    one line per edge, without the files
    scripts/layer-deps.py --check    exit 1, naming the lines, when a file includes a header of a
                                     layer it may not use (see ALLOWED)

--root DIR reads another tree's Source/ (the check's own test plants a file in a copy).
"""

import argparse
import re
import sys
from collections import defaultdict
from pathlib import Path

# Bottom to top. A layer may include its own headers and those of the layers it lists, nothing else.
ALLOWED = {
    "Engine": [],
    "Common": ["Engine"],
    "Processor": ["Engine", "Common"],
    "Update": ["Engine", "Common"],
    "Editor": ["Engine", "Common", "Processor", "Update"],
    "Processor/Vst3": ["Engine", "Common", "Processor"],
    "Processor/Clap": ["Engine", "Common", "Processor"],
    "Processor/Lv2": ["Engine", "Common", "Processor"],
}
ORDER = list(ALLOWED)
WRAPPERS = ("Vst3", "Clap", "Lv2")
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".c", ".mm", ".inc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(path, source):
    """The layer of a file under source, or None for a file outside every layer."""
    try:
        parts = path.relative_to(source).parts
    except ValueError:
        return None
    if len(parts) < 2:
        return None
    if parts[0] == "Processor" and len(parts) >= 3 and parts[1] in WRAPPERS:
        return "Processor/" + parts[1]
    return parts[0] if parts[0] in ALLOWED else None


def resolve(name, including, source):
    for base in (including.parent, source):
        candidate = (base / name).resolve()
        if candidate.is_file():
            return candidate
    return None


def edges_of(source):
    """{(from layer, to layer): [(including file, line number, included file)]}, other layers only."""
    edges = defaultdict(list)
    for path in sorted(p for p in source.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file()):
        own = layer_of(path, source)
        if own is None:
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = resolve(match.group(1), path, source)
            other = layer_of(target, source) if target else None
            if other is not None and other != own:
                edges[(own, other)].append((path.relative_to(source), number, target.relative_to(source)))
    return edges


def main():
    parser = argparse.ArgumentParser(description="Which layer of Source/ includes which.")
    parser.add_argument("--root", default=str(Path(__file__).resolve().parent.parent),
                        help="the tree whose Source/ is read (default: this one)")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--check", action="store_true", help="fail on an include the layer order forbids")
    mode.add_argument("--brief", action="store_true", help="edges only, without the files behind them")
    args = parser.parse_args()

    source = (Path(args.root) / "Source").resolve()
    if not source.is_dir():
        print(f"layer-deps: no Source folder in {args.root}", file=sys.stderr)
        return 2
    edges = edges_of(source)
    ordered = sorted(edges, key=lambda e: (ORDER.index(e[0]), ORDER.index(e[1])))

    if args.check:
        wrong = [e for e in ordered if e[1] not in ALLOWED[e[0]]]
        for from_layer, to_layer in wrong:
            for path, number, target in edges[(from_layer, to_layer)]:
                print(f"Source/{path}:{number}: {from_layer} may not include {to_layer} (Source/{target}); "
                      f"{from_layer} uses only {', '.join(ALLOWED[from_layer]) or 'JUCE'}")
        if wrong:
            print(f"layer-deps: {sum(len(edges[e]) for e in wrong)} includes go upward")
            return 1
        print(f"layer-deps: {sum(len(v) for v in edges.values())} includes between layers, all downward")
        return 0

    for from_layer, to_layer in ordered:
        files = edges[(from_layer, to_layer)]
        mark = "" if to_layer in ALLOWED[from_layer] else "   <- upward"
        print(f"{from_layer} -> {to_layer} ({len(files)}){mark}")
        if not args.brief:
            for path, number, target in files:
                print(f"    {path}:{number} -> {target}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
