/* Screens, fingerprints, holograms, similarity and diversity selection. */
#ifndef KPXCHEM_SCREENS_H
#define KPXCHEM_SCREENS_H

#include "kpxchem/export.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
