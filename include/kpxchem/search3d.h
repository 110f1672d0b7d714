/* 3D search, flexible fitting and torsion profiles. */
#ifndef KPXCHEM_SEARCH3D_H
#define KPXCHEM_SEARCH3D_H

#include "kpxchem/export.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
