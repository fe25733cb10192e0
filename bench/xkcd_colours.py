#!/usr/bin/python3
"""Writes bench/data/xkcd_colours.tsv, the colour names of the xkcd colour
survey, for retrieval_bench.

Source: Debian's python3-matplotlib (apt-get install python3-matplotlib),
whose matplotlib/_color_data.py carries the survey's names and colours
(XKCD_COLORS) under CC0 1.0, as its comment says. They are listed there
from the least to the most often given name; the TSV keeps that order as a
rank, 1 for the most often given name.

usage: bench/xkcd_colours.py [OUT]   (default: bench/data/xkcd_colours.tsv)
Run it with Debian's python3 (/usr/bin/python3), which finds the package.
"""
import os
import sys

from matplotlib import _color_data

here = os.path.dirname(os.path.abspath(__file__))
out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "data", "xkcd_colours.tsv")
names = [(name[len("xkcd:"):], value) for name, value in _color_data.XKCD_COLORS.items()]
with open(out, "w", encoding="utf-8") as f:
    f.write("# The xkcd colour survey's names and colours (CC0 1.0), from Debian's\n")
    f.write("# python3-matplotlib, matplotlib/_color_data.py; written by\n")
    f.write("# bench/xkcd_colours.py. rank 1 is the most often given name.\n")
    f.write("rank\tname\tcolour\n")
    for rank, (name, value) in enumerate(reversed(names), start=1):
        f.write(f"{rank}\t{name}\t{value.lower()}\n")
print(f"{len(names)} names written to {out}")
