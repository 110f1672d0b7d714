// The 2D search as the library's rule engines use it: Kekule forms,
// aromaticity, the layout templates, the 3D search's slot bindings and the
// screens run dozens of searches of one structure that they change
// themselves between searches. The one header of the 2D search that other
// folders include; the boundary check allows it by name, with its users, on
// the "engine:" line of scripts/upward-calls.allow.
//
// An engine run is begun on a prepared structure (DB_SRCH2_INIT_STRUCTURE
// done) and kept while only the rule engine changes it. What the driver of a
// public search works out from the structure at every search is then worked
// out once: the covered marks, the heavy and Markush atom counts, and per
// atom the simple bond types it has (a byte of type bits). A search of the
// run lists its root candidates from those bytes:
// the atoms of the root pattern atom's element (or all, for a generic root)
// that have, for every pattern bond of the root, a bond whose simple type can
// stand for it, in increasing atom order as the full walk takes them, so the
// first hit is the full walk's first hit. The bond screen holds only where a
// refused candidate could have had no effect of its own: a pattern of element
// and generic atoms without IS=/NOT= lists, no reaction map, no symmetry
// checks, no error pending; elsewhere the candidates are those of a public
// search.
//
// A ring pattern whose atoms some turn or reflection keeping every test takes
// onto each other (the six-ring rules of aromaticity) is anchored where every
// mapping onto the same atoms passes the same tests (element atoms only, hits
// of distinct atoms or bonds, no stereo or callback, no hit cap): the level
// runs from each root in turn and never steps onto an atom before it, and a
// root with fewer than two later neighbours that may close a cycle is not
// tried. What it leaves out maps an atom before its root, so its atoms were
// reached from that atom and recorded earlier: the hits, their order and
// their mappings are the full walk's.
//
// The engine tells the run of every bond whose type it changed
// (dbSrch2EngineBondChanged); any other change to the structure ends the run
// (begin it again). A search of another structure, or one whose pattern or
// control record asks for more than the run keeps (a Markush structure,
// combinatorial caches, a start atom), is a public search. A run owns plain-
// heap scratch only; it fails with the 2D search's allocation failure.
// Hits and results are those of DB_SRCH2_SEARCH_PATTERN(pattern, structure, 1).
#ifndef KPXCHEM_SEARCH2D_SRCH2_ENGINE_H
#define KPXCHEM_SEARCH2D_SRCH2_ENGINE_H

#include "kpxchem/core.h"
#include "kpxchem/search2d.h"

struct DbSrch2Engine;

// A new run, not begun; nullptr when memory runs out (raised).
DbSrch2Engine *dbSrch2EngineNew(void);
void dbSrch2EngineFree(DbSrch2Engine *engine);
// Begins a run on the structure (prepared by the caller): 1, or 0 when
// memory runs out (raised; the run is then not begun and searches are public).
int dbSrch2EngineBegin(DbSrch2Engine *engine, CtTable *structure);
// Ends the run: later searches are public until the next begin.
void dbSrch2EngineEnd(DbSrch2Engine *engine);
// The engine changed the simple type of bond (0-based) of the run's structure.
void dbSrch2EngineBondChanged(DbSrch2Engine *engine, int bond);
// DB_SRCH2_SEARCH_PATTERN(pattern, structure, 1), with what the run keeps
// when structure is the run's.
DbSrch2Hits *dbSrch2EngineSearch(DbSrch2Engine *engine, DbSrch2Pattern *pattern, CtTable *structure);
// dbSrch2EngineSearch for a caller that knows no hit of the pattern has its
// root outside roots (0-based atoms, any order) and the atoms from fromAtom
// on: the run tries only those, in increasing atom order as the full walk
// does, so the hits are the same. A search the run does not list roots for
// tries every root.
DbSrch2Hits *dbSrch2EngineSearchRoots(DbSrch2Engine *engine, DbSrch2Pattern *pattern, CtTable *structure,
                                      const int *roots, int rootCount, int fromAtom);

#endif
