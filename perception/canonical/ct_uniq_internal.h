// Canonical numbering internals shared by the ct_uniq modules: the working state of one numbering
// run, the ranking, the code search and the time limit.
//
// Data model. A run (CtUniqRun) numbers one table: atoms and bonds are 0-based, n is the atom
// count. The ranking leaves its classes in the table's own records, as the extendedConnectivity of
// every atom and bond, and sorts neighbour lists by bond rank. The search looks for the greatest
// code, a list of (from-position, position, bond rank) triples; bestOrder lists the atoms by new
// position, and the old-to-new map (n + 1 ints, the last one n) comes from it. Chirality, stereo
// and declared-order definitions are gathered before the search; at each complete numbering their
// codes decide between numberings whose constitution codes are equal. When a numbering is chosen
// the table is renumbered in place through the structure utilities.
//
// Ownership. The map is on the tracked heap; DB_CT_UNIQ_WITH_REORDERING hands it to the caller,
// the other entry points free it. Everything else is scratch in standard containers: the run
// state, the ranking's work and the search buffers are kept per thread between tables so that
// small tables allocate next to nothing, and a large table's (beyond 4096 atoms, or bonds for the
// ranking) are dropped when it is done.
//
// Module state, file-scope because the library runs one numbering at a time: the settings (base
// and increment of the limit, a fixed limit once DB_CT_UNIQ_TIMEOUT sets one, the preference for
// relative centres, the environment read once), the stop flag of the most recent run, which
// DB_CT_UNIQ_TIMEDOUT reports, and the watchdog. The time limit is kept by a watchdog thread that
// watches the CPU time of the numbering thread and sets the stop flag when the run's limit is
// reached; its period starts at once for a large table, else only after the search has done a
// measured amount of work, since most searches end long before. The watchdog's block and thread
// live as long as the process.
//
// Failures. The numbering entry points refuse while an error is pending (printing it and the guard
// line) and raise ("DB_CT", "UNIQ", "ERROR", "INVALID_CT", ...) for a nullptr table; every failing
// step adds its trace and answers 0. A run stopped by the limit is no failure: it keeps the best
// numbering found, answers 1 and leaves the table not canonical. When the watchdog cannot be
// started the run goes unbounded. std::bad_alloc is caught by each step that uses the containers
// and raised as ("DB_CT", "UNIQ", "FATAL", "OUT_OF_MEMORY", function); the map is freed with the
// clean-up bracketed by UTL_ERROR_PUSH/UTL_ERROR_POP.
#ifndef KPXCHEM_PERCEPTION_CT_UNIQ_INTERNAL_H
#define KPXCHEM_PERCEPTION_CT_UNIQ_INTERNAL_H

#include <vector>

#include "rarozoduz.h"
#include "rarozoduz_cxx.h"
#include "kpxchem/core/ct_schema.h"

// Canonical numbering's allocation failure (utlAllocFailed).
inline constexpr UtlAllocSource kCtUniqAlloc = {"DB_CT", "UNIQ", "FATAL"};

struct CtUniqChiralDef {
  int atom;
  int attrIndex;      // 0-based entry of the chirality attribute
  int second;         // the entry's second word
  int neighbours[4];  // ascending; n for a missing fourth
  int parity;         // CtChiralityN or CtChiralityI
};

struct CtUniqStereoDef {
  int first, second;   // 0-based bond atoms
  int firstOthers[2];  // ascending; n for a missing one
  int secondOthers[2];
  int attrIndex;
  int negated;
  int parity;
};

struct CtUniqTriple {
  int a, b, c;
};

struct CtUniqChiralCode {
  int position, attrIndex, second, parity;
};

struct CtUniqStereoCode {
  int low, high, attrIndex, negated, parity;
};

struct CtUniqOrderCode {
  int position;
  std::vector<int> orders;  // order values by new position of the neighbour
};

// Work buffers kept per thread between tables; a large table's are dropped
// when it is done, so that one big table does not pin its memory.
template <typename Buffers>
struct CtUniqDropLargeBuffers {
  Buffers &buffers;
  bool large;
  ~CtUniqDropLargeBuffers() {
    if (large) buffers = Buffers();
  }
};

// One numbering run on one table.
struct CtUniqRun {
  CtTable *ct = nullptr;
  int n = 0;
  int ringCount = 0;         // cyclomatic number
  unsigned int limitMs = 0;  // time limit of the search
  std::vector<char> atomInRing, bondInRing;
  // Per atom, the chirality entries (bit i: entry i) that neither ranking nor
  // group numbering sees: values the writer drops, and N or I values on an
  // atom the numbering removes them from.
  std::vector<unsigned long long> silentChirality;

  // Search state.
  std::vector<int> order, map, freeCount;
  std::vector<int> startList;  // atoms by descending rank
  std::vector<CtUniqTriple> code;
  std::vector<int> bestOrder;
  bool equal = false;
  bool backJump = false;
  int backJumpPosition = 0;
  bool haveBest = false;

  std::vector<CtUniqChiralDef> chiralDefs;
  std::vector<char> chiralCentre;
  std::vector<CtUniqStereoDef> stereoDefs;
  std::vector<int> orderDefs;
  std::vector<CtUniqChiralCode> bestChiral;
  std::vector<CtUniqStereoCode> bestStereo;
  std::vector<CtUniqOrderCode> bestOrderCodes;
};

// ---- Ranking and normalisation (ct_uniq_rank.cpp) ----
// Ring perception of the table; its ring flags and ring count into the run.
// 0 when perception fails.
int ctUniqRings(CtUniqRun &run);
int CtGetInitExtConnValues(CtUniqRun &run);
int CtGetExtConn(CtUniqRun &run);
int CtUniqAtomAttrs(CtAtom *atom);
int CtUniqBondAttrs(CtBond *bond);
// Neighbour list by descending bond rank.
void ctUniqSortNeighbours(CtAtom *atom);

// ---- Code definitions (ct_uniq_defs.cpp) ----
// Whether the writer writes the chirality entry of the atom: 1 (with the
// value it writes in *converted), 0 when it drops it, -1 on failure.
int ctUniqWritableChirality(CtTable *ct, int atom, const CtAtomAttr &entry, int *converted);
// Before ranking: marks the chirality entries that take no part in it
// (run.silentChirality), and removes a value of another style that the
// writer would write as N or I where the numbering removes those, so that a
// canonical text numbers to itself. 1, or 0 with a trace.
int ctUniqScreenChirality(CtUniqRun &run);
// Chirality, declared-order and stereo definitions; drops unusable N/I
// values. 1, or 0 with a trace.
int ctUniqCollectDefinitions(CtUniqRun &run);
// The codes of the definitions under the run's current numbering (run.map),
// sorted, and their comparison with the best's over the length they share:
// < 0 worse, 0 equal, > 0 better.
void ctUniqChiralCodes(const CtUniqRun &run, std::vector<CtUniqChiralCode> &out);
int ctUniqCompareChiral(const std::vector<CtUniqChiralCode> &cur, const std::vector<CtUniqChiralCode> &best);
void ctUniqStereoCodes(const CtUniqRun &run, std::vector<CtUniqStereoCode> &out);
int ctUniqCompareStereo(const std::vector<CtUniqStereoCode> &cur, const std::vector<CtUniqStereoCode> &best);
void ctUniqOrderCodes(const CtUniqRun &run, std::vector<CtUniqOrderCode> &out);
int ctUniqCompareOrders(const std::vector<CtUniqOrderCode> &cur, const std::vector<CtUniqOrderCode> &best);

// ---- Code search (ct_uniq_search.cpp, its bounds and automorphisms; ct_uniq_search_internal.h) ----
// The greatest-code search; 1, or 0 with a trace. run.equal tells whether
// run.bestOrder holds the numbering. The watchdog period (run.limitMs) is
// started by the search itself: at once for a large table, else once it has
// done a measured amount of work. Most searches end in microseconds, long
// before any limit could be reached, and waking the watchdog thread for each
// of them would cost more than the search.
int CtUniqNextChoice(CtUniqRun &run, int &stop);

// ---- Time limit and watchdog (ct_uniq_watchdog.cpp) ----
// Reads KQ_UNIQ_MINTIMEOUT and KQ_UNIQ_TIMEOUTINC once per process.
void ctUniqReadEnvironment(void);
// Limit in seconds of a run on n atoms with the given settings: the fixed
// value, else base + (n / 100) * increment, at most 60, plus (n / 5000) * 30
// from 5,000 atoms.
inline int ctUniqLimitFormula(int n, int base, int increment, bool fixed) {
  if (fixed) return base;
  long long seconds = (long long)base + (long long)(n / 100) * increment;
  if (seconds > 60) seconds = 60;
  if (n >= 5000) seconds += (long long)(n / 5000) * 30;
  return seconds > 4000000 ? 4000000 : (int)seconds;
}
// The limit of a run on n atoms under the current settings.
int ctUniqLimitSeconds(int n);
// Clears *stop and starts a measured period for the calling thread; false
// when the watchdog cannot be started (the run then goes unbounded).
bool ctUniqWatchdogStart(unsigned int limitMs, int *stop);
void ctUniqWatchdogDone(void);
// The stop flag of the most recent run, shared with the watchdog thread.
int &ctUniqStopFlag(void);
inline bool ctUniqStopped(const int &stop) { return __atomic_load_n(&stop, __ATOMIC_RELAXED) != 0; }
int ctUniqPreferRelative(void);

#endif
