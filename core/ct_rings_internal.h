// Ring-perception internals shared by ct_rings and ct_atomdist.
//
// Ring perception marks ring atoms and bonds in their presence masks (CtAtomInRing, CtBondInRing),
// counts the ring-closing bonds into ct->ringCount and sets ct->ringLevel (0: stale, set back by
// changes to atoms and bonds). The smallest-ring search of ct_atomdist keeps one file-scope cache:
// the ring-atom mask (by 0-based atom, 0 ring atom, -1 none) of the last CT it was asked about,
// keyed on the record's address, its id (0 never keys), its atom and bond counts and the ring-flag
// serial below. It is static because the library serves one thread at a time and a run of
// questions about one CT is the common case. Perception bumps the serial whenever it recomputes
// the flags, and renumbering whenever it moves atoms (id and counts stay); nothing else does.
// The cache is scratch in standard containers: when memory runs out it is dropped and the query
// answers -1 with nothing pending. The side-chain test keeps its work
// arrays between calls the same way.
//
// The ring table (ct->rings) holds the aromatic rings, which perception finds by 2D search
// (perception/ct_rings_arom.cpp, DB_CT_RINGS_FindAromaticRings); it was split off here because
// it stands on the notation, the 2D search and the Markush expansion, all above the core. The
// table stays a core record: ring perception frees it whenever it recomputes the flags, the
// finder writes no more than ct->ringCount records, the number that DB_CT_RINGS_GET_ATOMS,
// renumbering and deletion go by, and a reader trusts it only while ringLevel is non-zero. The
// aromatic-ring count CT attribute (ct_attr_computed.cpp) asks the finder for it.
#ifndef KPXCHEM_CORE_CT_RINGS_INTERNAL_H
#define KPXCHEM_CORE_CT_RINGS_INTERNAL_H

// Process-wide counter of ring-flag rewrites: ring perception bumps it each
// time it recomputes the flags and renumbering each time it moves atoms, so
// the ring-atom mask kept by the smallest ring search is never reused across
// a change that keeps id and counts.
void dbCtRingFlagsChanged(void);

#endif
