/* Reaction mapping, common substructures and 2D layout. One topic header per
 * engine in include/kpxchem/structure_tools/: layout2d.h, mcs.h and
 * rxnmap.h (layout2d.h holds the layout's first calls; rxnmap.h the front
 * end of reaction mapping). */
#ifndef KPXCHEM_STRUCTURE_TOOLS_H
#define KPXCHEM_STRUCTURE_TOOLS_H

#include "kpxchem/export.h"
#include "kpxchem/structure_tools/layout2d.h"
#include "kpxchem/structure_tools/mcs.h"
#include "kpxchem/structure_tools/rxnmap.h"

#endif
