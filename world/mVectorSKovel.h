// Closed-form approximation of the per-generation migration rate that the
// lattice option substitutes for MigrationRate in the one-layer models.
#ifndef KESTRAVA2_WORLD_MVECTORSKOVEL_H
#define KESTRAVA2_WORLD_MVECTORSKOVEL_H

// Rate for migration rate m with n generations left until EndTime.
double MvectorApprox(double m, double n);
// The range n < 51.
double MvectorApproxUpToT50(double m, double n);
// The range n >= 51.
double MvectorApprox51andOver(double m, double n);

#endif
