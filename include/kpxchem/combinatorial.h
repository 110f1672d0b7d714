/* Combinatorial libraries: CKPX libraries, enumeration, the search cache and
 * Markush expansion. The interface is split by topic. */
#ifndef KPXCHEM_COMBINATORIAL_H
#define KPXCHEM_COMBINATORIAL_H

#include "kpxchem/export.h"
#include "kpxchem/combinatorial/ct_ckpx_cache.h"
#include "kpxchem/combinatorial/srch2_expmark.h"
#include "kpxchem/combinatorial/ct_expcct.h"
#include "kpxchem/combinatorial/ct_chom.h"
#include "kpxchem/combinatorial/ct_cct_explode.h"
#include "kpxchem/combinatorial/ct_ckpx_utl.h"
#include "kpxchem/combinatorial/ct_cct_gen.h"

#endif
