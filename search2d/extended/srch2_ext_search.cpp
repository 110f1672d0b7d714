// Extended search of one structure: the structure is prepared like the
// query (components, hydrogens, fragments), query components are assigned
// to structure components and query fragments to structure fragments by
// backtracking, each fragment pair is searched at most once per structure
// (the per-pair cache keeps the verdict and the hit set of a match), and a
// mapped reaction query finally checks that its map numbers reappear on the
// matched structure atoms.
#include "kpxchem/structure_tools/rxnmap.h"
#include "srch2_ext_internal.h"

namespace {

// Reports the message and hands back false, so a bool step can end with "return fail(...)".
// Callers that answer with an int turn that false into -1 themselves.
bool fail(DbSrch2ExtPattern *handle, const char *message) {
  srch2ExtReport(handle->options, message);
  return false;
}

// comp->ct is not freed here, because it points into the working structure, which
// srch2ExtReleaseStructure deals with separately. The record itself is reset to empty so that the
// next structure can reuse it without meeting old pointers.
void clearStructComp(DbSrch2ExtStructComp *comp) {
  srch2ExtFreeTables(comp->splitCts, comp->fragmentCount);
  srch2ExtFreeTables(comp->strippedCts, comp->strippedCount);
  SRCH2_FREE(comp->atomFragment);
  SRCH2_FREE(comp->atomInFragment);
  SRCH2_FREE(comp->fragmentAtoms);
  SRCH2_FREE(comp->fragmentBonds);
  *comp = DbSrch2ExtStructComp{};
}

// Returns the address of the slot rather than the table, so replaceStructCt can write through it.
// With components the slot lies in the structure's own children array; without them it is
// handle->structure and k is 0.
CtTable **structCtSlot(DbSrch2ExtPattern *handle, int k) {
  return handle->structCts != nullptr ? &handle->structCts[k] : &handle->structure;
}

// A stripped table takes the component's place in the working structure. In
// fast mode the caller's top-level structure is left alone and the new table
// becomes the handle's own.
void replaceStructCt(DbSrch2ExtPattern *handle, int k, CtTable *ct) {
  CtTable **slot = structCtSlot(handle, k);
  CtTable *old = *slot;
  ct->parent = old->parent;
  *slot = ct;
  // This test must come before ownsStructure is set on the next line. In fast mode with a single
  // table the flag is still 0 here, which keeps the caller's table from being deleted; setting it
  // afterwards makes the release delete the stripped replacement.
  if (handle->structCts != nullptr || handle->ownsStructure) DB_CT_DELETE_CT(old);
  if (handle->structCts == nullptr) handle->ownsStructure = 1;
  handle->structComps[k].ct = ct;
}

// Splits ct and replaces any atom maps already held. structInit can call it twice for one
// component, first on the table with its hydrogens and then on the stripped one, so the maps
// finally describe the later split.
bool splitStruct(CtTable *ct, int *count, CtTable ***cts, int **atomFragment, int **atomInFragment) {
  SRCH2_FREE(*atomFragment);
  SRCH2_FREE(*atomInFragment);
  *atomFragment = *atomInFragment = nullptr;
  if (!DB_CT_UTL_SPLIT_CT(ct, count, cts, atomFragment, atomInFragment) || *count < 1 || *cts == nullptr) {
    // The tables are freed while *count still holds their number; then both are reset, so
    // clearStructComp cannot free them a second time. A result with no tables or a count below 1
    // is treated as a failure too.
    srch2ExtFreeTables(*cts, *count);
    *cts = nullptr;
    *count = 0;
    return false;
  }
  return true;
}

// A component with one fragment has no split tables, so the component table itself stands for
// fragment 0. Callers can therefore loop over fragmentCount without a special case.
CtTable *structFragment(DbSrch2ExtStructComp *comp, int k) {
  return comp->fragmentCount >= 2 && comp->splitCts != nullptr ? comp->splitCts[k] : comp->ct;
}

// Prepares component k in a fixed order: strip hydrogens, split, record sizes, run the caller's
// callback, then initialise the tables for the 2D search. Later steps use the tables left by
// earlier ones, so a stripped table has to be in place before it is split. On failure the caller
// releases the whole structure.
bool structInit(DbSrch2ExtPattern *handle, int k) {
  DbSrch2ExtStructComp *comp = &handle->structComps[k];
  comp->ct = *structCtSlot(handle, k);
  comp->fragmentCount = 1;
  // For a structure that is not a reaction structReactants is -1, so no k lies below it and the
  // product flag decides.
  int multi = k < handle->structReactants ? handle->multiReactant : handle->multiProduct;
  bool split = handle->type != 0 || (handle->klass == 5 && multi);
  // Class 2 is left out because it needs both forms: the table with its hydrogens for tautomer
  // fragments, and a separate stripped split, made further down, for the ordinary patterns.
  if (handle->type != 0 && handle->klass != 2) {
    CtTable *stripped = nullptr;
    if (!srch2ExtStrip(comp->ct, srch2ExtStripFlags(handle), &stripped))
      return fail(handle, "Faild to STRIP HYDROGEN in StructInit function");
    if (stripped != nullptr) replaceStructCt(handle, k, stripped);
  }
  if (split) {
    // Fragments are counted first so that a component in one piece is not split at all. A count
    // below 1 is raised to 1 afterwards, which keeps the later allocations and loops on at least
    // one fragment.
    if (!DB_CT_UTL_COUNT_FRAGS(comp->ct, 0, nullptr, 0, nullptr, &comp->fragmentCount)) {
      comp->fragmentCount = 1;
      return fail(handle, "Faild to SPLIT CT in StructInit function");
    }
    if (comp->fragmentCount < 1) comp->fragmentCount = 1;
    if (comp->fragmentCount >= 2 &&
        !splitStruct(comp->ct, &comp->fragmentCount, &comp->splitCts, &comp->atomFragment, &comp->atomInFragment)) {
      comp->fragmentCount = 1;
      return fail(handle, "Faild to SPLIT CT in StructInit function");
    }
  }
  int n = comp->fragmentCount;
  // In fast mode these arrays stay NULL and pairTest reads the sizes from the tables directly, so
  // any new reader of fragmentAtoms or fragmentBonds must check handle->fast first.
  if (!handle->fast) {
    comp->fragmentAtoms = (int *)SRCH2_CALLOC((size_t)n, sizeof(int));
    comp->fragmentBonds = (int *)SRCH2_CALLOC((size_t)n, sizeof(int));
    if (comp->fragmentAtoms == nullptr || comp->fragmentBonds == nullptr)
      return fail(handle, "Faild to Allocate Memory in StructInit function");
  }
  if (handle->klass == 2) {
    // Only the charged and isotope flags of the handle's stripping flags are passed on; the mask
    // drops the others for this strip.
    int flags = srch2ExtStripFlags(handle) & (DB_CT_UTL_STRIP_CHARGED_TOO | DB_CT_UTL_STRIP_ISOTOPES_TOO);
    CtTable *stripped = DB_CT_UTL_GET_STRIPPED_HYDROGEN(comp->ct, flags, nullptr, 0);
    if (stripped == nullptr) return fail(handle, "Faild to STRIP HYDROGEN in StructInit function");
    // The whole stripped table is needed only as input to the split and is deleted whether the
    // split succeeds or not. On success the fragments in strippedCts belong to the component
    // record.
    bool ok =
        splitStruct(stripped, &comp->strippedCount, &comp->strippedCts, &comp->atomFragment, &comp->atomInFragment);
    DB_CT_DELETE_CT(stripped);
    if (!ok) return fail(handle, "Faild to SPLIT CT in StructInit function (TAUTOMER)");
  }
  // The sizes are recorded before the callback runs and before DB_SRCH2_INIT_STRUCTURE sees the
  // tables, so outside fast mode pairTest compares the sizes as they were at this point.
  if (!handle->fast) {
    for (int f = 0; f < n; ++f) {
      CtTable *ct =
          comp->strippedCts != nullptr && f < comp->strippedCount ? comp->strippedCts[f] : structFragment(comp, f);
      comp->fragmentAtoms[f] = ct->atomCount;
      comp->fragmentBonds[f] = ct->bondCount;
    }
  }
  DbSrch2ExtOptions *options = handle->options;
  // The callback sees the component already stripped and split but not yet initialised for
  // searching. If it returns 0 the whole search ends with -1, not with "no match".
  if (options != nullptr && options->structInit != nullptr && !options->structInit(handle, k))
    return fail(handle, "Faild in CallBack in StructInit function");
  for (int f = 0; f < n; ++f) {
    if (!DB_SRCH2_INIT_STRUCTURE(structFragment(comp, f), handle->ctrl->stereoMode))
      return fail(handle, "Faild to INIT_STRUCTURE in StructInit function");
    if (comp->strippedCts != nullptr && f < comp->strippedCount &&
        !DB_SRCH2_INIT_STRUCTURE(comp->strippedCts[f], handle->ctrl->stereoMode))
      return fail(handle, "Faild to INIT_STRUCTURE in StructInit function(2)");
  }
  // The stride ends as the largest fragment count of all components, so stride * j + k gives every
  // pair its own slot. With fragment counts 1 and 3 the stride is 3, and fragment 2 of component 1
  // gets slot 5 of 6.
  if (handle->fragmentStride < n) handle->fragmentStride = n;
  return true;
}

// Must run after srch2ExtReleaseStructure, because it frees the record array without looking at
// what the records hold. The record array only grows, while the results arrays are made anew for
// each structure, zeroed, with one entry per structure component.
bool growRecords(DbSrch2ExtPattern *handle, int count) {
  if (count > handle->structCapacity) {
    SRCH2_FREE(handle->structComps);
    handle->structCapacity = 0;
    handle->structComps = (DbSrch2ExtStructComp *)SRCH2_CALLOC((size_t)count, sizeof(DbSrch2ExtStructComp));
    if (handle->structComps == nullptr) return fail(handle, "MEMORY ALLOCATION ERROR");
    handle->structCapacity = count;
  }
  for (int i = 0; i < handle->queryCount; ++i) {
    DbSrch2ExtQueryComp *comp = &handle->queryComps[i];
    SRCH2_FREE(comp->results);
    comp->results = (int *)SRCH2_CALLOC((size_t)count, sizeof(int));
    if (comp->results == nullptr) return fail(handle, "MEMORY ALLOCATION ERROR");
  }
  return true;
}

// Looks at the table itself and, for a reaction, at its direct components as well. initStructs
// answers 0 for such a structure before copying anything.
bool isPolymer(CtTable *ct) {
  if (DB_CT_UTL_IS_POLYMER(ct)) return true;
  if (ct->reactantCount != -1 && ct->children != nullptr)
    for (int c = 0; c < ct->childCount; ++c)
      if (DB_CT_UTL_IS_POLYMER(ct->children[c])) return true;
  return false;
}

// The structure's reaction shape against the query's: false when it cannot
// match.
bool shapeFits(const DbSrch2ExtPattern *handle, const CtTable *structure) {
  // A reactant count of -1 marks a table that is not a reaction. Take a query with 2 reactants and
  // 1 product (qR 2, qN 3): a structure with sR 3 and sN 4 passes, while sR 4 and sN 4 fails
  // because it has no product left.
  int qR = handle->queryReactants, qN = handle->queryCount;
  int sR = handle->structReactants, sN = handle->structCount;
  if (qR != -1 && sR == -1) return false;
  if (sR != -1) {
    if (structure->children == nullptr) return false;
    int qProducts = qR == -1 ? 0 : qN - qR;
    if (sR < qR || sN < qN || sN - sR < qProducts) return false;
  }
  if (handle->type == 2 && (sR != qR || sN != qN)) return false;
  return true;
}

// Answers 1 when the structure is ready to be matched, 0 when it cannot match and -1 on error. The
// previous structure is released only here or at the close, which is why in fast mode the caller
// has to keep it alive after the search returns.
int initStructs(DbSrch2ExtPattern *handle, CtTable *structure) {
  DbSrch2ExtOptions *options = handle->options;
  if (options != nullptr && options->errorText != nullptr) *options->errorText = nullptr;
  srch2ExtReleaseStructure(handle);
  if (isPolymer(structure)) return 0;
  if (handle->fast) {
    handle->structure = structure;
  } else {
    handle->structure = DB_CT_UTL_DUP_CT(structure, 0);
    if (handle->structure == nullptr) {
      srch2ExtReport(options, "FAILD TO COPY STRUCTURE");
      return -1;
    }
    handle->ownsStructure = 1;
  }
  CtTable *work = handle->structure;
  handle->structReactants = work->reactantCount;
  // A table without children counts as one component, reached through handle->structure because
  // structCts is then NULL.
  handle->structCount = work->childCount > 0 ? work->childCount : 1;
  handle->structCts = work->childCount > 0 ? work->children : nullptr;
  handle->fragmentStride = 1;
  if (!shapeFits(handle, work)) {
    srch2ExtReleaseStructure(handle);
    return 0;
  }
  if (!growRecords(handle, handle->structCount)) {
    srch2ExtReleaseStructure(handle);
    return -1;
  }
  if (srch2ExtTracing(options)) {
    char *text = DB_CT_KPX_GENERATE(work);
    // A failed text for the trace must not leave a library error behind, since tracing has no say
    // in the result of the search.
    if (text == nullptr) UTL_ERROR_CLEAR();
    srch2ExtTraceStart(options, "STRUCT(%d)=%s\n", handle->structCount, text != nullptr ? text : "");
    if (text != nullptr) SRCH2_FREE(text);
    srch2ExtTraceSend(options);
  }
  for (int k = 0; k < handle->structCount; ++k) {
    if (handle->structCount > 1 && srch2ExtTracing(options)) {
      char *text = DB_CT_KPX_GENERATE(*structCtSlot(handle, k));
      if (text == nullptr) UTL_ERROR_CLEAR();
      srch2ExtTraceStart(options, "%d) -STRUCT=%s\n", k, text != nullptr ? text : "");
      if (text != nullptr) SRCH2_FREE(text);
      srch2ExtTraceSend(options);
    }
    if (!structInit(handle, k)) {
      srch2ExtReleaseStructure(handle);
      return -1;
    }
  }
  srch2ExtTraceCt(options, "--- Init One Struct: %s\n", handle->structComps[0].ct);
  // A cheap rejection on fragment counts before any atom is compared. For a query of 2 fragments,
  // type 1 needs at least 2 in the structure and type 2 exactly 2. With several components the
  // counts are left to the backtracking.
  if (handle->structCount == 1) {
    int have = handle->structComps[0].fragmentCount, want = handle->queryComps[0].splitCount;
    if (handle->type == 1 && have < want) return 0;
    if (handle->type == 2 && have != want) return 0;
  }
  return 1;
}

// Needs the final stride, so it runs after all components are prepared. A cache that is large
// enough is cleared and reused; otherwise every fragment gets new arrays of the larger size.
bool prepareCaches(DbSrch2ExtPattern *handle) {
  int needed = handle->structCount * handle->fragmentStride;
  if (needed <= handle->cacheCapacity) {
    srch2ExtClearCaches(handle);
    return true;
  }
  // The kept hit sets must be freed while cacheCapacity still has its old value, since that is the
  // loop bound in srch2ExtClearCaches. The capacity then stays 0 until every allocation has
  // succeeded, so after a failure the next search starts afresh.
  srch2ExtClearCaches(handle);
  handle->cacheCapacity = 0;
  for (int i = 0; i < handle->queryCount; ++i) {
    DbSrch2ExtQueryComp *comp = &handle->queryComps[i];
    for (int f = 0; f < comp->splitCount; ++f) {
      DbSrch2ExtQueryFrag *frag = &comp->fragments[f];
      SRCH2_FREE(frag->cache);
      SRCH2_FREE(frag->hits);
      frag->cache = nullptr;
      frag->hits = nullptr;
    }
  }
  for (int i = 0; i < handle->queryCount; ++i) {
    DbSrch2ExtQueryComp *comp = &handle->queryComps[i];
    for (int f = 0; f < comp->splitCount; ++f) {
      DbSrch2ExtQueryFrag *frag = &comp->fragments[f];
      frag->cache = (int *)SRCH2_CALLOC((size_t)needed, sizeof(int));
      frag->hits = (DbSrch2Hits **)SRCH2_CALLOC((size_t)needed, sizeof(DbSrch2Hits *));
      if (frag->cache == nullptr || frag->hits == nullptr) {
        SRCH2_FREE(frag->cache);
        SRCH2_FREE(frag->hits);
        frag->cache = nullptr;
        frag->hits = nullptr;
        return fail(handle, "MEMORY ALLOCATION ERROR");
      }
    }
  }
  handle->cacheCapacity = needed;
  return true;
}

// One query fragment against one structure fragment: 1 match (hits kept),
// 0 none, 2 interrupted, -1 error.
int pairTest(DbSrch2ExtPattern *handle, DbSrch2ExtQueryFrag *frag, int j, int k, int slot) {
  DbSrch2ExtOptions *options = handle->options;
  DbSrch2ExtStructComp *comp = &handle->structComps[j];
  CtTable *fragment = structFragment(comp, k);
  srch2ExtTraceStart(options, "---- DbSrch2ExtSearchPattern: nAp=%d, nBp=%d TOUTOMER=%s", frag->atomCount,
                     frag->bondCount, frag->taut != nullptr ? "Yes" : "No");
  int result = 0;
  bool compare = true;
  // For these types the fragments must have equal atom and bond counts, so a difference in size
  // settles the pair without a search. Class 2 skips the test.
  if (handle->type != 0 && handle->klass != 2) {
    int atoms = handle->fast ? fragment->atomCount : comp->fragmentAtoms[k];
    int bonds = handle->fast ? fragment->bondCount : comp->fragmentBonds[k];
    compare = atoms == frag->atomCount && bonds == frag->bondCount;
  }
  if (!compare) {
    result = 0;
  } else if (frag->taut != nullptr) {
    // A tautomer match keeps no hit set, so its slot in frag->hits stays NULL and the map check
    // has to cope with that.
    result = DB_SRCH2_TAUT_SEARCH_PATTERN(frag->taut, fragment, 1) != 0 ? 1 : 0;
    UTL_ERROR_CLEAR();
  } else {
    if (handle->klass == 2 && comp->fragmentCount >= 2 && comp->strippedCts != nullptr && k < comp->strippedCount)
      fragment = comp->strippedCts[k];
    DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(frag->pattern, fragment, 1);
    if (hits == nullptr) {
      srch2ExtReport(options, "Faild in DB_SRCH2_SEARCH_PATTERN function, called from DbSrchExtSearchPattern");
      return -1;
    }
    // An interrupted search gives no verdict on the pair. matchComponent stores it as -1, so the
    // pair counts as no match for the rest of this structure and the search goes on.
    if (handle->ctrl->timeout != 0 && DB_SRCH2_WAS_INTERRUPTED(hits)) {
      DB_SRCH2_FREE_HITS(hits);
      result = 2;
    } else if (DB_SRCH2_GET_HIT_COUNT(hits) < 1) {
      DB_SRCH2_FREE_HITS(hits);
    } else {
      result = 1;
      if (handle->type != 0) {
        const DbSrch2SrchCtrl *c = handle->ctrl;
        srch2ExtTraceAppend(options, " -- EXACT(C=%d,S=%d,+=%d,I=%d)", c->compareChirality, c->compareBondStereo,
                            c->compareCharges, c->compareIsotopes);
        srch2ExtTraceSend(options);
        // For types other than 0 finding the pattern is not enough: the hits must also pass this
        // comparison under the control record. Any answer but 1 becomes "no match", and its
        // library error is cleared.
        if (DB_SRCH2_MATCH_HITS(handle->ctrl, frag->ct, fragment, hits, nullptr, 1, 1, 0) != 1) {
          UTL_ERROR_CLEAR();
          result = 0;
        }
      }
      // The cache slot takes ownership of the hit set, which stays alive for finalTest until
      // srch2ExtClearCaches frees it.
      if (result == 1) frag->hits[slot] = hits;
      else DB_SRCH2_FREE_HITS(hits);
    }
  }
  srch2ExtTraceAppend(options, result == 1 ? " ---- MATCH! ----\n" : " ---- NOT ---\n");
  srch2ExtTraceSend(options);
  return result;
}

// The query fragment f's table and 1-based atom for a 0-based component atom.
void locateAtom(DbSrch2ExtQueryComp *comp, int atom, int *fragment, int *inFragment) {
  // An unsplit component has no atom maps, so its numbering carries over: 0-based atom 4 is atom 5
  // of fragment 0. In a split one entry 5 is read instead, and a stored fragment position of 2
  // becomes index 1.
  if (comp->splitCount < 2 || comp->atomFragment == nullptr) {
    *fragment = 0;
    *inFragment = atom + 1;
    return;
  }
  *fragment = comp->atomFragment[atom + 1] - 1;
  *inFragment = comp->atomInFragment[atom + 1];
}

// The ok flag separates an atom without the attribute from one whose map number is 0. An atom
// without a map number is an ordinary case here, so the library error is cleared.
int mapNumberOf(CtTable *ct, int atom, bool *ok) {
  int value = 0;
  if (ct == nullptr || DB_CT_GET_ANY_ATOM_ATTR(ct, atom, CtAtomMapNumber, &value) != 1) {
    UTL_ERROR_CLEAR();
    *ok = false;
    return 0;
  }
  *ok = true;
  return value;
}

// One mapped query atom together with the place the current assignment gives it. Component and
// fragment fields are 0-based and inFragment is a 1-based atom. The table and the hit set are
// borrowed, so a Side must not outlive the assignment or the cache.
struct Side {
  int component;
  int fragment;
  int inFragment;
  int structComp;
  int structFrag;
  CtTable *ct;
  DbSrch2Hits *hits;
  int hitCount;
};

// Valid only once every query component has been placed, because matchedComponent and
// matchedFragment are used as indexes without a check for -1. finalTest runs at exactly that
// point.
Side sideOf(DbSrch2ExtPattern *handle, int component, int atom) {
  Side s{};
  s.component = component;
  DbSrch2ExtQueryComp *comp = &handle->queryComps[component];
  locateAtom(comp, atom, &s.fragment, &s.inFragment);
  s.structComp = comp->matchedComponent;
  DbSrch2ExtQueryFrag *frag = &comp->fragments[s.fragment];
  s.structFrag = frag->matchedFragment;
  DbSrch2ExtStructComp *sc = &handle->structComps[s.structComp];
  s.ct = handle->klass == 2 && sc->strippedCts != nullptr && s.structFrag < sc->strippedCount
             ? sc->strippedCts[s.structFrag]
             : structFragment(sc, s.structFrag);
  s.hits = frag->hits[handle->fragmentStride * s.structComp + s.structFrag];
  s.hitCount = s.hits != nullptr ? DB_SRCH2_GET_HIT_COUNT(s.hits) : 0;
  return s;
}

// Copies the map list into records the handle owns and frees the list. When there are no map
// numbers it succeeds and leaves *mapped at the caller's -1, which finalTest reads as nothing to
// check.
bool collectMaps(CtTable **cts, int count, int *mapped, DbSrch2ExtMappedAtom **records) {
  int largest = 0;
  RxnUtlUserAtomMapList list{};
  if (!RxnUtl_CheckAtomMap(cts, count, &largest, nullptr, &list)) return false;
  if (list.count < 1) {
    SRCH2_FREE(list.maps);
    return true;
  }
  *records = (DbSrch2ExtMappedAtom *)SRCH2_CALLOC((size_t)list.count, sizeof(DbSrch2ExtMappedAtom));
  if (*records == nullptr) {
    SRCH2_FREE(list.maps);
    return false;
  }
  for (int r = 0; r < list.count; ++r)
    (*records)[r] = DbSrch2ExtMappedAtom{list.maps[r].ctIndex, list.maps[r].atomIndex, list.maps[r].mapNumber};
  *mapped = list.count;
  SRCH2_FREE(list.maps);
  return true;
}

// Does one reactant-product pair of mapped query atoms land on structure
// atoms with the same map number?
int pairMapsAgree(DbSrch2ExtPattern *handle, const Side &r, const Side &p) {
  DbSrch2ExtOptions *options = handle->options;
  if (r.hits == nullptr || p.hits == nullptr) {
    bool okR = false, okP = false;
    int mr = mapNumberOf(r.ct, r.inFragment, &okR);
    int mp = mapNumberOf(p.ct, p.inFragment, &okP);
    if (!okR || !okP) return 0;
    srch2ExtTraceStart(options, "\tStruct react: %d\t\tStruct product: %d\t", mr, mp);
    srch2ExtTraceSend(options);
    return mr == mp ? 1 : 0;
  }
  // Any pair of hits may supply the agreement. If the reactant atom lands on structure atoms
  // numbered 0 and 3 and the product atom on 5 and 3, the two 3s agree. A number of 0 or a missing
  // one on the reactant side is skipped.
  for (int h = 0; h < r.hitCount; ++h) {
    int sa = DB_SRCH2_GET_ATOM_MAPPING(r.inFragment, r.hits, h, 0);
    bool ok = false;
    int mr = sa > 0 ? mapNumberOf(r.ct, sa, &ok) : 0;
    if (sa <= 0) UTL_ERROR_CLEAR();
    srch2ExtTraceStart(options, "\tStruct react: %d(%d) ", sa, mr);
    srch2ExtTraceSend(options);
    if (!ok || mr == 0) continue;
    for (int h2 = 0; h2 < p.hitCount; ++h2) {
      int sp = DB_SRCH2_GET_ATOM_MAPPING(p.inFragment, p.hits, h2, 0);
      bool okP = false;
      int mp = sp > 0 ? mapNumberOf(p.ct, sp, &okP) : 0;
      if (sp <= 0) UTL_ERROR_CLEAR();
      srch2ExtTraceStart(options, "\tStruct product: %d(%d) ", sp, mp);
      srch2ExtTraceSend(options);
      if (okP && mp == mr) return 1;
    }
  }
  return 0;
}

// The query's map numbers only say which reactant and product atoms belong together; the structure
// may use other numbers. Query atoms numbered 1 on both sides agree when they land on structure
// atoms that are both numbered 7.
int finalTest(DbSrch2ExtPattern *handle) {
  DbSrch2ExtOptions *options = handle->options;
  int qR = handle->queryReactants, qN = handle->queryCount;
  if (handle->ctrl->reactionMap == 0 || qR < 1 || qN - qR < 1 || handle->queryCts == nullptr ||
      handle->structCts == nullptr)
    return 1;
  srch2ExtTraceStart(options, "DbSrchExtFinalTest: %d\n", qN);
  srch2ExtTraceSend(options);
  // The query's map records are kept on the handle and reused for later structures. A -1 on either
  // side makes both be collected again, so the old records are freed first.
  if (handle->reactantMapped == -1 || handle->productMapped == -1) {
    SRCH2_FREE(handle->reactantMaps);
    SRCH2_FREE(handle->productMaps);
    handle->reactantMaps = handle->productMaps = nullptr;
    handle->reactantMapped = handle->productMapped = -1;
    if (!collectMaps(handle->queryCts, qR, &handle->reactantMapped, &handle->reactantMaps)) {
      srch2ExtReport(options, "Faild in RxnUtl_CheckAtomMap function on peactants");
      return -1;
    }
    if (!collectMaps(handle->queryCts + qR, qN - qR, &handle->productMapped, &handle->productMaps)) {
      srch2ExtReport(options, "Faild in RxnUtl_CheckAtomMap function on products");
      return -1;
    }
    srch2ExtTraceStart(options, "  R. mapped=%d, P. mapped=%d\n", handle->reactantMapped, handle->productMapped);
    srch2ExtTraceSend(options);
  }
  if (handle->reactantMapped < 1 || handle->productMapped < 1) return 1;
  for (int a = 0; a < handle->reactantMapped; ++a) {
    const DbSrch2ExtMappedAtom &ra = handle->reactantMaps[a];
    Side r = sideOf(handle, ra.component, ra.atom);
    srch2ExtTraceStart(options, "    React: ID=%d(#%d) %d,%d(ID=%d) -> %d,%d HITS=%d\n", ra.atom + 1, ra.mapNumber,
                       r.component, r.fragment, r.inFragment, r.structComp, r.structFrag, r.hitCount);
    srch2ExtTraceSend(options);
    for (int b = 0; b < handle->productMapped; ++b) {
      const DbSrch2ExtMappedAtom &pa = handle->productMaps[b];
      if (pa.mapNumber != ra.mapNumber) continue;
      // Product records count components from 0 within the products, while queryComps lists the
      // reactants first. With 2 reactants, product 0 is query component 2.
      Side p = sideOf(handle, qR + pa.component, pa.atom);
      srch2ExtTraceStart(options, "    Prod : ID=%d(#%d) %d,%d(ID=%d) -> %d,%d HITS=%d\n", pa.atom + 1, pa.mapNumber,
                         p.component, p.fragment, p.inFragment, p.structComp, p.structFrag, p.hitCount);
      srch2ExtTraceSend(options);
      int agree = pairMapsAgree(handle, r, p);
      srch2ExtTraceStart(options, "\tk=%d,l=%d,  R#%d - P#%d rv=%d\n", a + 1, b + 1, ra.mapNumber, pa.mapNumber, agree);
      srch2ExtTraceSend(options);
      // One disagreeing pair rejects this assignment only. The 0 travels back through
      // matchComponent, which goes on to other fragment and component placements.
      if (!agree) return 0;
    }
  }
  return 1;
}

// Declared ahead because tryComponents and matchComponent call each other: one picks a structure
// component, the other places the fragments in it and then moves on to the next query component.
int matchComponent(DbSrch2ExtPattern *handle, int i, int j, int f);

// Only components before i are examined, since those are the ones already placed on the current
// path. The value in *highest is complete only when the answer is false, because a hit returns
// early.
bool heldEarlier(const DbSrch2ExtPattern *handle, int i, int j, int *highest) {
  *highest = -1;
  for (int e = 0; e < i; ++e) {
    int held = handle->queryComps[e].matchedComponent;
    if (held == j) return true;
    if (held > *highest) *highest = held;
  }
  return false;
}

// Type 2 pairs components by equal index, type 1 keeps their order and may skip some, and type 0
// takes any free one. Under type 1, if query component 0 holds structure component 2, component 1
// can take only 3 or higher.
bool candidate(const DbSrch2ExtPattern *handle, int i, int j) {
  if (handle->type == 2 && j != i) return false;
  if (handle->type == 1 && j < i) return false;
  int highest = -1;
  if (heldEarlier(handle, i, j, &highest)) return false;
  if (handle->type == 1 && j < highest) return false;
  return true;
}

// Tries query component i against the structure components [from, to).
int tryComponents(DbSrch2ExtPattern *handle, int i, int from, int to) {
  DbSrch2ExtQueryComp *comp = &handle->queryComps[i];
  for (int j = from; j < to; ++j) {
    if (handle->type == 2 && j > i) break;
    if (!candidate(handle, i, j)) continue;
    srch2ExtTraceStart(handle->options, "DbSrchExtFindMatch: %d -> %d(%d)\n", i, j, to);
    srch2ExtTraceSend(handle->options);
    int result = matchComponent(handle, i, j, 0);
    if (result == -1) return -1;
    comp->results[j] = result == 1 ? 1 : -1;
    // On a match matchedComponent stays set, as the components placed later and finalTest rely on
    // it. Otherwise it goes back to -1 so the place is free again.
    if (result == 1) return 1;
    comp->matchedComponent = -1;
  }
  return 0;
}

// Places fragment f of query component i in structure component j, then recurses to f + 1. Suppose
// A fits structure fragments 0 and 1 but B only 0: A takes 0, B fails, A moves to 1 and B takes 0.
// Answers 1, 0 or -1.
int matchComponent(DbSrch2ExtPattern *handle, int i, int j, int f) {
  DbSrch2ExtQueryComp *comp = &handle->queryComps[i];
  if (f == comp->splitCount) {
    comp->matchedComponent = j;
    // A query that is not a reaction is satisfied by a single matching component, so the remaining
    // ones are not tried from here.
    if (handle->queryReactants == -1) return 1;
    if (i == handle->queryCount - 1) return finalTest(handle);
    int next = i + 1;
    // Reactants are matched only with reactants and products only with products. For a structure
    // with 2 reactants and 1 product, the next query product is tried in the range from 2 up to
    // but not including 3.
    bool reactant = next < handle->queryReactants;
    int from = reactant ? 0 : handle->structReactants, to = reactant ? handle->structReactants : handle->structCount;
    if (from < 0) from = 0;
    int result = tryComponents(handle, next, from, to);
    if (result != 1) comp->matchedComponent = -1;
    return result;
  }
  DbSrch2ExtQueryFrag *frag = &comp->fragments[f];
  DbSrch2ExtStructComp *sc = &handle->structComps[j];
  for (int k = 0; k < sc->fragmentCount; ++k) {
    bool taken = false;
    for (int e = 0; e < f && !taken; ++e) taken = comp->fragments[e].matchedFragment == k;
    if (taken) continue;
    int slot = handle->fragmentStride * j + k;
    // The verdict depends only on the two fragments, not on where the others are placed, so it
    // holds through all backtracking on this structure. -1 skips the pair, 0 means not yet
    // searched, and 1 goes straight to the placement.
    if (frag->cache[slot] == -1) continue;
    if (frag->cache[slot] == 0) {
      if (srch2ExtTracing(handle->options)) {
        char *q = DB_CT_KPX_GENERATE(frag->ct);
        char *s = DB_CT_KPX_GENERATE(structFragment(sc, k));
        if (q == nullptr || s == nullptr) UTL_ERROR_CLEAR();
        srch2ExtTraceStart(handle->options, "-- DbSrchExtFindFragmentMatch: %d -> %d: %d(%d) -> %d(%d) %s -> %s\n", i,
                           j, f, comp->splitCount, k, sc->fragmentCount, q != nullptr ? q : "", s != nullptr ? s : "");
        if (q != nullptr) SRCH2_FREE(q);
        if (s != nullptr) SRCH2_FREE(s);
        srch2ExtTraceSend(handle->options);
      }
      int result = pairTest(handle, frag, j, k, slot);
      if (result == -1) return -1;
      frag->cache[slot] = result == 1 ? 1 : -1;
      if (result != 1) continue;
    }
    frag->matchedFragment = k;
    int result = matchComponent(handle, i, j, f + 1);
    // Both a match and an error end the loop with the placements left in place. Only 0 leads on to
    // the next structure fragment.
    if (result != 0) return result;
  }
  frag->matchedFragment = -1;
  return 0;
}

int findMatch(DbSrch2ExtPattern *handle) {
  // The query components are alternatives here: the first that matches gives 1. shapeFits has
  // already turned away reaction queries, so matchComponent returns as soon as one component fits,
  // and a failed one holds no place against the next.
  if (handle->structReactants == -1 && handle->queryCount >= 2) {
    for (int i = 0; i < handle->queryCount; ++i) {
      int result = tryComponents(handle, i, 0, handle->structCount);
      if (result != 0) return result;
    }
    return 0;
  }
  // Picks the range for query component 0. If the query has reactants it starts among the
  // structure's reactants, with exactly 0 reactants among the products, and with -1 it may use all
  // components.
  int from = 0, to = handle->structCount;
  if (handle->queryReactants > 0) to = handle->structReactants;
  else if (handle->queryReactants == 0) from = handle->structReactants;
  return tryComponents(handle, 0, from, to);
}

}  // namespace

void srch2ExtClearCaches(DbSrch2ExtPattern *handle) {
  for (int i = 0; i < handle->queryCount && handle->queryComps != nullptr; ++i) {
    DbSrch2ExtQueryComp *comp = &handle->queryComps[i];
    comp->matchedComponent = -1;
    if (comp->results != nullptr)
      for (int j = 0; j < handle->structCount; ++j) comp->results[j] = 0;
    if (comp->fragments == nullptr) continue;
    for (int f = 0; f < comp->splitCount; ++f) {
      DbSrch2ExtQueryFrag *frag = &comp->fragments[f];
      frag->matchedFragment = -1;
      // The loop covers the whole capacity rather than the slots of the present structure, so hit
      // sets are found whatever stride they were stored under. It must therefore run before
      // cacheCapacity or the arrays change.
      for (int e = 0; e < handle->cacheCapacity; ++e) {
        if (frag->hits != nullptr && frag->hits[e] != nullptr) {
          DB_SRCH2_FREE_HITS(frag->hits[e]);
          frag->hits[e] = nullptr;
        }
        if (frag->cache != nullptr) frag->cache[e] = 0;
      }
    }
  }
}

// Safe to repeat, since every pointer and the ownership flag are reset. It walks structCapacity
// records, not structCount, because the count changes with each structure. The emptied record
// array stays for reuse.
void srch2ExtReleaseStructure(DbSrch2ExtPattern *handle) {
  srch2ExtFlush(handle->options);
  if (handle->structComps != nullptr)
    for (int k = 0; k < handle->structCapacity; ++k) clearStructComp(&handle->structComps[k]);
  if (handle->ownsStructure) DB_CT_DELETE_CT(handle->structure);
  handle->ownsStructure = 0;
  handle->structure = nullptr;
  handle->structCts = nullptr;
}

extern "C" {

KPX_API int DB_SRCH2_EXT_SEARCH_PATTERN(DbSrch2ExtPattern *handle, CtTable *structure) {
  if (handle == nullptr) return -1;
  if (structure == nullptr) {
    srch2ExtReport(handle->options, "structureCt is NULL in DB_SRCH2_EXT_SEARCH_PATTERN function");
    return -1;
  }
  int result = initStructs(handle, structure);
  if (result != 1) return result;
  if (!prepareCaches(handle)) return -1;
  result = findMatch(handle);
  // The hit sets and placements are dropped at once, whatever the result, but the prepared
  // structure stays on the handle until the next search or the close.
  srch2ExtClearCaches(handle);
  srch2ExtFlush(handle->options);
  return result;
}

// Opens a handle for one query, searches one structure and closes it again, so the query is
// prepared anew at every call. No options record is passed, which leaves -1 as the only sign of an
// error.
KPX_API int DB_SRCH2_EXT_SEARCH(CtTable *query, CtTable *structure, DbSrch2SrchCtrl *ctrl, int type, int klass) {
  if (structure == nullptr) return -1;
  DbSrch2ExtPattern *handle = nullptr;
  CtTable *queries[1] = {query};
  if (!DB_SRCH2_EXT_OPEN_PATTERN(queries, 1, ctrl, type, klass, nullptr, &handle)) return -1;
  int result = DB_SRCH2_EXT_SEARCH_PATTERN(handle, structure);
  DB_SRCH2_EXT_CLOSE_PATTERN(handle);
  return result;
}

}  // extern "C"
