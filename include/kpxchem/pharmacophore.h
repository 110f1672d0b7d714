/* Pharmacophore queries: the query records with their constructors and
 * destroyer, and the attribute calls (one topic header each). Records are
 * addressed by 0-based index; one thread at a time. */
#ifndef KPXCHEM_PHARMACOPHORE_H
#define KPXCHEM_PHARMACOPHORE_H

#include "kpxchem/pharmacophore/pd_schema.h"
#include "kpxchem/pharmacophore/pd_attr.h"

#endif
