/* 2D substructure search: hit sets, the control record, the state of a
 * running search with the level search, compiled patterns and the search
 * entry points (one topic header each).
 *
 * Numbering: inside the records atoms and bonds are 0-based indices into the
 * CT's arrays; every accessor takes 1-based pattern atoms and bonds and
 * 0-based hit and mapping indexes, and returns 1-based structure atoms and
 * bonds, 0 meaning none or error. The records that the search into
 * combinatorial structures resumes have a frozen layout (see each topic
 * header). One thread at a time. */
#ifndef KPXCHEM_SEARCH2D_H
#define KPXCHEM_SEARCH2D_H

#include "kpxchem/search2d/srch2_hits.h"
#include "kpxchem/search2d/srch2_ctrl.h"
#include "kpxchem/search2d/srch2_state.h"
#include "kpxchem/search2d/srch2_pattern.h"
#include "kpxchem/search2d/srch2_search.h"
#include "kpxchem/search2d/srch2_polymer.h"
#include "kpxchem/search2d/srch2_match.h"
#include "kpxchem/search2d/srch2_tautomer.h"
#include "kpxchem/search2d/srch2_ext.h"
#include "kpxchem/search2d/srch_mf.h"
#include "kpxchem/search2d/fgroup.h"
#include "kpxchem/search2d/rxgroup.h"
#include "kpxchem/search2d/listquery.h"

#endif
