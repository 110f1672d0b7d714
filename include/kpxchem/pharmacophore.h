/* Pharmacophore queries and the KPX3D notation. The interface is split by
 * topic into include/kpxchem/pharmacophore/ (nothing built yet). */
#ifndef KPXCHEM_PHARMACOPHORE_H
#define KPXCHEM_PHARMACOPHORE_H

#include "kpxchem/export.h"

#endif
