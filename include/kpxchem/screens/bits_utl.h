/* Bit-string utilities. */
#ifndef KPXCHEM_SCREENS_BITS_UTL_H
#define KPXCHEM_SCREENS_BITS_UTL_H

#include "kpxchem/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Number of set bits in the first n bytes; 0 when n is 0 or less or bytes is
 * NULL. */
KPX_API int DB_BITS_UTL_COUNT(const unsigned char *bytes, int n);

#ifdef __cplusplus
}
#endif

#endif
