/* 3D pharmacophore search, fit and hits: alignment, minimising, the final
 * check, hit recording and restoring, the conformation loop and the
 * assignment recursion (srch3_final.cpp, srch3_hits.cpp, srch3_loop.cpp,
 * srch3_recurse.cpp).
 *
 * A restore binds the hit's coordinate set, makes fitting slot 3 the final
 * and the fitted slot carrying the hit's conformation (torsions, rigid-body
 * motion, generated coordinates), and puts back the 2D hit of every pattern
 * slot and the site of every feature. Feature values are then measured on
 * that conformation without its rigid-body motion. Slot 3 is rebound only
 * when it does not hold the same base conformation as at the last restore;
 * every other binding of slot 3 forgets that.
 *
 * The loop searches the structure's conformations, attributes 1 to
 * `attributes`: 1, or 0 with "dbSrch3DoSearch (%d)" traced. The recursion
 * assigns tree node L and the nodes after it: 1, or 0 with
 * "dbSrch3Search (%d)" traced; check says that a check asked for above has
 * not run yet. */
#ifndef KPX_SEARCH3D_SEARCH_SRCH3_FIT_INTERNAL_H
#define KPX_SEARCH3D_SEARCH_SRCH3_FIT_INTERNAL_H

#include "srch3_internal.h"

/* ---- Alignment, minimising and the final check (srch3_final.cpp) ---- */
/* Minimises a slot with the search's stop flag and tolerance, scored by the
 * goodness of fit when score is set; the iterations are counted. */
int srch3Minimise(Srch3Handle *handle, DtSupport *dt, int iterations, bool score, int *status);
/* The same, retried once from a nudged conformation when it fails at its
 * first iteration; *step names the failing call. */
int srch3MinimiseWithRetry(Srch3Handle *handle, DtSupport *dt, int iterations, bool score, int *status, int *step,
                           int firstStep, int retryStep);
/* Marks the structure atoms of the current 2D hits and gives them to dt:
 * 1, or 0 with "dbSrch3GetCoreAtoms" traced. */
int srch3MarkCoreAtoms(Srch3Handle *handle, DtSupport *dt);
/* Which terms the goodness of fit counts: constraint terms on or off, and
 * stage 0 none, 1 spatial or target terms, 2 volume terms as well. */
extern int gSrch3FitConstraints;
extern int gSrch3FitStage;
int dbSrch3InitAlignment(Srch3Handle *handle, DtSupport *dt);
int dbSrch3FinalCheck(Srch3Handle *handle, int *status);
/* Records the current assignment and fitted conformation (or ignores it by
 * the partial-match, max-hits and keep-best rules): 1, or 0 with
 * "dbSrch3RecordHit" traced. The final slot then holds the recorded
 * conformation. */
int dbSrch3RecordHit(Srch3Handle *handle);
/* Rebuilds a record's conformation in fitting slot 3 (the final slot from
 * then on) and copies it into the record's fitted coordinates, reusing their
 * buffer: 1, or 0 with "DB_SRCH3_OUTPUT_COORDS" traced. */
int srch3RebuildHit(Srch3Handle *handle, Srch3HitRecord &record);

/* ---- Recording and restoring a hit (srch3_hits.cpp) ---- */
/* 1, or 0 ("Bad_Hit_Number" for an index outside the hits) with
 * "dbSrch3ResetToHit" traced. */
int dbSrch3ResetToHit(Srch3Handle *handle, int hit);
/* Called by every binding of fitting slot 3. */
void srch3ForgetRestoredSlot();
/* Puts a record's conformation into fitting slot 3, the final slot from then
 * on: binds the record's coordinate set when another one is bound, binds the
 * slot (unless reuse is set and it still holds the same base conformation as
 * at the last restore), sets the torsions and the rigid-body motion. The
 * slot, or NULL with fn traced after the callee's trace. */
DtSupport *srch3PlaceHitConformation(Srch3Handle *handle, Srch3HitRecord &record, bool reuse, const char *fn);

/* ---- Conformation loop and assignment recursion (srch3_loop.cpp,
 * srch3_recurse.cpp) ---- */
/* Partial-match state of the running search, shared with the recursion. */
struct Srch3PartialState {
  int total;
  int optionalLeft;
  int matchedNow;
  int best;
};
extern Srch3PartialState gSrch3Partial;
int dbSrch3DoSearch(Srch3Handle *handle, int attributes);
int dbSrch3Search(int L, Srch3Handle *handle, int check);
/* Process-wide state of the recursion. */
struct Srch3RecursionState {
  int structureDone;    /* enough hits: ends the conformation loop */
  int backjump;         /* a check failed whatever the node's own candidate */
  int firstCheckNode;   /* first node that checked constraints, -1 none */
  int lastBackjumpNode; /* where the last backjump stopped, -1 none */
  int generatorStatus;  /* of the last generated conformation, 0 made */
};
extern Srch3RecursionState gSrch3Recursion;
/* Pattern candidates tried (gSrch3Candidates counts those passed on to the
 * checks). */
extern int gSrch3Tried;
/* Max hits reached and no better match to wait for: the search may stop. */
bool srch3EnoughHits(const Srch3Handle *handle);

#endif
