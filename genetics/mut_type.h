#ifndef KESTRAVA2_GENETICS_MUT_TYPE_H
#define KESTRAVA2_GENETICS_MUT_TYPE_H

// Data type of a locus in the genetic phase (its code is stored as an int).
enum Mut_Type { MICROSAT = 0, RFLP = 1, DNA = 2, STANDARD = 3, SNP = 4 };

#endif
