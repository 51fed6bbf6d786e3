// Data type of a locus in the genetic phase, as the genetic parameter file names it.
#ifndef KESTRAVA2_GENETICS_MUT_TYPE_H
#define KESTRAVA2_GENETICS_MUT_TYPE_H

enum Mut_Type { MICROSAT = 0, RFLP = 1, DNA = 2, STANDARD = 3, SNP = 4 };

#endif
