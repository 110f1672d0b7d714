/* Pharmacophore queries: the query records with their constructors and
 * destroyer, the attribute calls, the whole-query checks and repairs, the
 * KPX3D parser, the grids of curved spatial constraints and the spatial
 * expansion (one topic header each). Records are addressed by 0-based index;
 * one thread at a time. */
#ifndef KPXCHEM_PHARMACOPHORE_H
#define KPXCHEM_PHARMACOPHORE_H

#include "kpxchem/pharmacophore/pd_schema.h"
#include "kpxchem/pharmacophore/pd_attr.h"
#include "kpxchem/pharmacophore/pd_check.h"
#include "kpxchem/pharmacophore/pd_kpx3d.h"
#include "kpxchem/pharmacophore/pd_grid.h"
#include "kpxchem/pharmacophore/pd_expand.h"
#include "kpxchem/pharmacophore/pd_generate.h"
#include "kpxchem/pharmacophore/pd_reformulate.h"
#include "kpxchem/pharmacophore/pd_query2d.h"
#include "kpxchem/pharmacophore/pd_surface.h"
#include "kpxchem/pharmacophore/pd_optimize.h"

#endif
