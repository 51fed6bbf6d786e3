#!/usr/bin/python3
"""Opens the NEXUS files of a genetic run with a standard phylogenetics
reader and checks what another program relies on:

  check_nexus.py OUTDIR PREFIX SIMULATIONS CHROMOSOMES END_TIME

- each ".pau" file's matrix has ntax rows of nchar characters;
- each tree of a ".pau" file has exactly the matrix rows as its taxa, and
  the file has one tree per locus (nchar: one site per locus);
- every tree reads as rooted;
- in trees with branch lengths in generations, the distance from the root
  to every tip equals the root's age (all tips are modern), the age read
  from the ".coal" record of the chromosome;
- the true-tree and mutation-tree files hold one tree per locus of every
  simulation and chromosome, over the same taxa.

Exit status 0 when every check holds; 1 with the failures on stderr.
"""
import math
import os
import re
import sys

import dendropy


def fail(message):
    sys.stderr.write(message + "\n")
    sys.exit(1)


def root_ages(coal_path, end_time):
    ages = {}
    with open(coal_path) as f:
        next(f)
        for line in f:
            words = line.split()
            if len(words) < 2 or not words[0].startswith("Sim_"):
                continue
            _, s, _, c = words[0].split("_")
            ages[(int(s), int(c))] = end_time - int(words[-1]) + 1
    return ages


def check_tree(tree, labels, age, where):
    if not tree.is_rooted:
        fail("%s: the tree reads as unrooted" % where)
    taxa = sorted(t.label for t in tree.taxon_namespace if tree.find_node_with_taxon_label(t.label) is not None)
    if taxa != labels:
        fail("%s: tree taxa %s differ from the matrix rows %s" % (where, taxa, labels))
    if age is None:
        return
    for leaf in tree.leaf_node_iter():
        d = leaf.distance_from_root()
        if not math.isclose(d, age, abs_tol=1e-6):
            fail("%s: tip %s lies %s generations from the root, whose age is %s" % (where, leaf.taxon.label, d, age))


def check_pau(path, ages, key):
    text = open(path).read()
    m = re.search(r"dimensions ntax=(\d+) nchar=(\d+);", text)
    if not m:
        fail("%s: no dimensions" % path)
    ntax, nchar = int(m.group(1)), int(m.group(2))
    data = dendropy.DataSet.get(path=path, schema="nexus")
    if len(data.char_matrices) != 1:
        fail("%s: %d matrices" % (path, len(data.char_matrices)))
    matrix = data.char_matrices[0]
    if len(matrix) != ntax:
        fail("%s: %d rows, ntax=%d" % (path, len(matrix), ntax))
    for taxon in matrix:
        if len(matrix[taxon]) != nchar:
            fail("%s: row %s has %d characters, nchar=%d" % (path, taxon.label, len(matrix[taxon]), nchar))
    labels = sorted(t.label for t in matrix)
    trees = [t for tl in data.tree_lists for t in tl]
    if len(trees) != nchar:
        fail("%s: %d trees for %d loci" % (path, len(trees), nchar))
    for i, tree in enumerate(trees):
        check_tree(tree, labels, ages.get(key), "%s tree %d" % (path, i))
    return labels, nchar


def main():
    outdir, prefix = sys.argv[1], sys.argv[2]
    simulations, chromosomes, end_time = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    full = os.path.join(outdir, prefix)
    ages = root_ages(full + ".coal", end_time)
    labels = None
    loci = 0
    for s in range(1, simulations + 1):
        for c in range(1, chromosomes + 1):
            labels, nchar = check_pau("%s_sim%d_chrom%d.pau" % (full, s, c), ages, (s, c))
            loci += nchar
    for kind, timed in (("_true_trees.trees", True), ("_mut_trees.trees", False)):
        trees = dendropy.TreeList.get(path=full + kind, schema="nexus")
        if len(trees) != loci:
            fail("%s: %d trees, %d loci were simulated" % (kind, len(trees), loci))
        for tree in trees:
            name = tree.label or ""
            m = re.search(r"simul[_ ](\d+)[_ ]chrom[_ ](\d+)[_ ]Loc[_ ]", name)
            if not m:
                fail("%s: tree name %r" % (kind, name))
            key = (int(m.group(1)), int(m.group(2)))
            check_tree(tree, labels, ages.get(key) if timed else None, "%s %s" % (kind, name))
    print("NEXUS files read: %d loci checked" % loci)


if __name__ == "__main__":
    main()
