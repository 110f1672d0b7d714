/* Reaction mapping, common substructures and 2D layout. One topic header per
 * engine in include/kpxchem/structure_tools/: layout2d.h, mcs.h and
 * rxnmap.h (nothing built yet). */
#ifndef KPXCHEM_STRUCTURE_TOOLS_H
#define KPXCHEM_STRUCTURE_TOOLS_H

#include "kpxchem/export.h"

#endif
