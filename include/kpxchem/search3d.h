/* 3D search, flexible fitting and torsion profiles. The interface is split by
 * topic into include/kpxchem/search3d/: dt.h (flexible fitting), tprof.h
 * (torsion profiles, random conformers, topology and torsion routines),
 * srch3.h (the 3D pharmacophore search). */
#ifndef KPXCHEM_SEARCH3D_H
#define KPXCHEM_SEARCH3D_H

#include "kpxchem/export.h"
#include "kpxchem/search3d/dt.h"
#include "kpxchem/search3d/tprof.h"
#include "kpxchem/search3d/srch3.h"

#endif
