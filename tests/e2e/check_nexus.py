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
  simulation and chromosome, over the same taxa;
- each matrix is declared in the datatype of the run's first linkage block
  (DNA "dna", MICROSAT "continuous", RFLP, SNP and STANDARD "standard" with
  the symbols of their states), and every locus whose type that datatype
  cannot hold (a microsatellite in a "dna" matrix, say) is missing ('?') in
  every row;
- every row of the project file (".tsq") of each simulation, split by the
  LocusSeparator its profile declares, gives one allele per locus of the
  chromosomes its block paragraphs describe, and each allele equals the
  NEXUS matrix of the same simulation and chromosome wherever the matrix
  holds the locus. Rows and matrix rows are matched in order, which holds
  when every sample lies in a deme of its own (the deme of a matrix label
  number.deme is then the sample number of the row).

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


# The datatype of the matrix of a run whose first block has the given type,
# and the locus types that the matrix holds.
MATRIX_OF_RUN = {
    "DNA": ("dna", None, {"DNA"}),
    "MICROSAT": ("continuous", None, {"MICROSAT"}),
    "RFLP": ("standard", "01", {"RFLP", "STANDARD"}),
    "SNP": ("standard", "012", {"RFLP", "STANDARD", "SNP"}),
    "STANDARD": ("standard", "0123", {"RFLP", "STANDARD", "SNP"}),
}


def read_project_file(path):
    """The locus types of every chromosome, the profile's DataType and
    LocusSeparator, and the sample rows as (sample number, data text)."""
    chromosomes = []
    profile = {}
    rows = []
    block_type = None
    in_data = False
    sample = None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("#Chromosome no "):
                chromosomes.append([])
            elif line.startswith("#Blocks n "):
                block_type = None
            elif block_type is None and re.match(r"#(MICROSAT|RFLP|DNA|STANDARD|SNP)\b", line):
                block_type = re.match(r"#(\w+)", line).group(1)
            elif line.startswith("#Num linked loci"):
                chromosomes[-1].extend([block_type] * int(line.split(":")[1]))
            elif line.startswith("\tDataType=") or line.startswith("\tLocusSeparator="):
                key, value = line.strip().split("=", 1)
                profile[key] = value
            elif "SampleData= {" in line:
                in_data = True
            elif in_data and line == "}":
                in_data = False
            elif in_data and line:
                if line.startswith("\t\t"):
                    if sample is None:
                        fail("%s: a second-copy row before any labelled row: %r" % (path, line))
                    rows.append((sample, line[2:]))
                else:
                    label, frequency, data = line.split("\t", 2)
                    if frequency != "1":
                        fail("%s: row %r has frequency %r" % (path, label, frequency))
                    sample = int(label.split("_")[0])
                    rows.append((sample, data))
    return chromosomes, profile, rows


def split_row(data, separator, where):
    if separator == "WHITESPACE":
        return data.split()
    if separator == "NONE":
        return [c for c in data if not c.isspace()]
    if separator == "TAB":
        return [a for a in data.split("\t") if a != ""]
    fail("%s: unknown LocusSeparator %r" % (where, separator))


def matrix_states(matrix, taxon, continuous):
    if continuous:
        return ["?" if v is None or (isinstance(v, float) and math.isnan(v)) else v for v in matrix[taxon].values()]
    return [str(sym) for sym in matrix[taxon].symbols_as_list()]


def check_matrix_holds(path, matrix, types, first_type):
    datatype, symbols, held = MATRIX_OF_RUN[first_type]
    text = open(path).read()
    declared = re.search(r"format datatype=([^;\n]*);", text)
    expected = datatype + (' symbols="%s"' % symbols if symbols else "")
    if not declared or declared.group(1) != expected:
        fail("%s: declared %r, a run whose first block is %s wants %r"
             % (path, declared and declared.group(1), first_type, expected))
    for taxon in matrix:
        states = matrix_states(matrix, taxon, datatype == "continuous")
        for l, t in enumerate(types):
            if t not in held and states[l] != "?":
                fail("%s: row %s shows %r for locus %d of type %s, which a %s matrix cannot hold"
                     % (path, taxon.label, states[l], l, t, datatype))


def same_allele(allele, state, continuous):
    if continuous and allele != "?" and state != "?":
        return float(allele) == state
    return allele == str(state)


def check_project_file(full, s, matrices):
    """The number of rows checked and the type of the run's first block."""
    path = "%s_%d.tsq" % (full, s)
    chromosomes, profile, rows = read_project_file(path)
    separator = profile.get("LocusSeparator")
    first_type = chromosomes[0][0]
    held = MATRIX_OF_RUN[first_type][2]
    shown = []
    for c, types in enumerate(chromosomes, start=1):
        path_c, matrix = matrices[(s, c)]
        check_matrix_holds(path_c, matrix, types, first_type)
        continuous = isinstance(matrix, dendropy.ContinuousCharacterMatrix)
        table = [(taxon.label, matrix_states(matrix, taxon, continuous)) for taxon in matrix]
        if len(table) != len(rows):
            fail("%s: %d rows, the matrix of chromosome %d has %d" % (path, len(rows), c, len(table)))
        shown.append((path_c, continuous, table))
    loci = sum(len(types) for types in chromosomes)
    for k, (sample, data) in enumerate(rows):
        where = "%s row %d (sample %d)" % (path, k + 1, sample)
        alleles = split_row(data, separator, where)
        if len(alleles) != loci:
            fail("%s: %d alleles split by %s, %d loci: %r" % (where, len(alleles), separator, loci, data))
        start = 0
        for types, (path_c, continuous, table) in zip(chromosomes, shown):
            label, states = table[k]
            if int(label.split(".")[1]) != sample:
                fail("%s: matched to the matrix row %s of another deme in %s" % (where, label, path_c))
            for l, t in enumerate(types):
                if t in held and not same_allele(alleles[start + l], states[l], continuous):
                    fail("%s: locus %d is %r, the matrix row %s of %s shows %r"
                         % (where, l, alleles[start + l], label, path_c, states[l]))
            start += len(types)
    return len(rows), first_type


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
    return labels, nchar, matrix


def main():
    outdir, prefix = sys.argv[1], sys.argv[2]
    simulations, chromosomes, end_time = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    full = os.path.join(outdir, prefix)
    ages = root_ages(full + ".coal", end_time)
    labels = None
    loci = 0
    matrices = {}
    for s in range(1, simulations + 1):
        for c in range(1, chromosomes + 1):
            path = "%s_sim%d_chrom%d.pau" % (full, s, c)
            labels, nchar, matrix = check_pau(path, ages, (s, c))
            matrices[(s, c)] = (path, matrix)
            loci += nchar
    rows = 0
    first_type = None
    for s in range(1, simulations + 1):
        checked, first_type = check_project_file(full, s, matrices)
        rows += checked
    for kind, timed in (("_true_trees.trees", True), ("_mut_trees.trees", False)):
        trees = dendropy.TreeList.get(path=full + kind, schema="nexus")
        # A SNP run has no trees in mutations: each locus holds one mutation.
        expected = 0 if kind == "_mut_trees.trees" and first_type == "SNP" else loci
        if len(trees) != expected:
            fail("%s: %d trees, %d expected for %d loci" % (kind, len(trees), expected, loci))
        for tree in trees:
            name = tree.label or ""
            m = re.search(r"simul[_ ](\d+)[_ ]chrom[_ ](\d+)[_ ]Loc[_ ]", name)
            if not m:
                fail("%s: tree name %r" % (kind, name))
            key = (int(m.group(1)), int(m.group(2)))
            check_tree(tree, labels, ages.get(key) if timed else None, "%s %s" % (kind, name))
    print("NEXUS files read: %d loci checked; %d project-file rows split and matched" % (loci, rows))


if __name__ == "__main__":
    main()
