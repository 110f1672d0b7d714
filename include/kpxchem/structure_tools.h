/* Reaction mapping, common substructures and 2D layout. */
#ifndef KPXCHEM_STRUCTURE_TOOLS_H
#define KPXCHEM_STRUCTURE_TOOLS_H

#include "kpxchem/export.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
