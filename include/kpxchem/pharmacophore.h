/* Pharmacophore queries and the KPX3D notation. */
#ifndef KPXCHEM_PHARMACOPHORE_H
#define KPXCHEM_PHARMACOPHORE_H

#include "kpxchem/export.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
