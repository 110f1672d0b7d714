/* kpxchem: connection tables, the KPX notation, perception and searches.
 * One section per subsystem; every call is plain C. */
#ifndef KPXCHEM_H
#define KPXCHEM_H

#include "rarozoduz.h"
#include "kpxchem/export.h"
#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/search2d.h"
#include "kpxchem/perception.h"
#include "kpxchem/combinatorial.h"
#include "kpxchem/structure_tools.h"
#include "kpxchem/pharmacophore.h"
#include "kpxchem/search3d.h"
#include "kpxchem/screens.h"

#endif
