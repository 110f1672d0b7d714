// Private state and writers of the KPX generator, shared by notation/ct_kpx*.cpp.
//
// Data model. One text is made at a time, into one output buffer. A CT is walked depth first from
// its first unvisited atom, hydrogens folded into their neighbour where the text allows; the walk
// gives a sequence of events (a fragment start, a tree bond to a new atom, a ring closure to an
// atom already written), and the text, the output order and the collected 2D points all follow
// that sequence. Atoms are 0-based in the events and output positions count from 0; a ring closure
// is written as the target's position + 1. The order maps of the last walk (atomToPos by atom,
// posToAtom with 1-based atoms and posToSerial by position) stay after the generation, keyed by
// mapCtId, and are lent to callers until the next one. During a walk the exported h_type_flag
// points at the walk's hydrogen kinds. N and I values of double bonds are turned to the written
// orientation for the walk and put back whatever way the writer leaves.
//
// Before it walks a CT, the generator remakes the cached texts of its IS=/NOT= queries (through
// its own entry point) and of its in-line Markush definitions, with the mode and the Markush
// override saved around; the CT's own order maps are saved around the pass over its named
// definitions, whose part walks build their own.
//
// Ownership. The text is on the tracked heap and goes to the caller (UTL_DMEM_FREE); a failed
// generation frees its partial text. Cached query and in-line texts belong to their records
// (CtIsNotNode.text, MarkushDef.inlineText) and are replaced when the text changes. Points
// collected for DB_CT_GET_KPX_COORD are the caller's. The walk's arrays and the expression
// writer's held-back text are standard containers in the state, reused from one generation to the
// next.
//
// Module state. The library serves one thread at a time and the writer re-enters itself, so its
// state is one KpxGenState for the process, made at first use and never freed: settings (chirality
// and stereo styles, 3D precision, default cover, compound switch), the buffer, the walk and the
// maps. Short value texts (chirality, weight, bond-type digits, split lines) are handed out in
// file-scope buffers overwritten by the next call, and the mode each in-line text was made in is
// kept by definition serial.
//
// Failures. Entry points answer nullptr with their trace and the error pending, the walk released.
// The Markush-block and single-expression texts refuse while an error is pending; the CT entry
// points clear a pending error before they write. An append that cannot grow the buffer empties it
// (trace dbCtKpxGenerateCat). Expression callbacks cannot return a failure, so they set failed.
// Invalid stereo values are dropped from the CT by the chirality conversion, with a warning on the
// standard error stream, and the text is written without them. std::bad_alloc is caught where the
// containers are used and turned into the allocation failure (the tracked heap's OUT_OF_MEMORY).
#ifndef KPXCHEM_NOTATION_CT_KPX_INTERNAL_H
#define KPXCHEM_NOTATION_CT_KPX_INTERNAL_H

#include <stddef.h>

#include <string>
#include <vector>

#include "rarozoduz.h"
#include "rarozoduz_cxx.h"
#include "kpxchem/core.h"
#include "kpxchem/notation.h"

// What entry points leave out (values of KpxGenMode).
enum { KpxGenFull = 0, KpxGenStripped = 1, KpxGenNoAttr = 2, KpxGenNoAttrNoMapping = 3 };

// Kinds of walk events.
enum { KpxEventFragment = 0, KpxEventTree = 1, KpxEventClosure = 2 };

// Values of h_type_flag.
enum { KpxHNone = 0, KpxHAtom = 1, KpxHFolded = 2 };

struct KpxGenTreeEvent {
  int kind;
  int atom;     // new atom (kinds 0, 1) or closure target (kind 2), from 0
  int restore;  // stereo value to put back after writing, 0 none
  int parent;   // kind 1: parent; kind 2: atom at which the closure is written
  int stereo;   // first stereo value of the bond when the parent has 2 or 3 neighbours
  CtBond *bond;
};

// The one text buffer: the block is tracked heap and goes to the caller.
struct KpxGenOutputBuffer {
  char *text;
  size_t length;
  size_t capacity;
};

// Which CT attributes an attribute block holds.
enum { KpxAttrAll = 0, KpxAttrCompoundOnly = 1, KpxAttrPlainOnly = 2 };
struct KpxAttrSelection {
  int kinds;          // KpxAttrAll, KpxAttrCompoundOnly, KpxAttrPlainOnly
  unsigned int mask;  // only types with a bit here
  int stripped;       // no names, ids, user values and flags
  int noCoords;       // no coord2d= and coord3d=
  int ownBrackets;    // "<" and ">" written by the block (nothing when empty)
  int precision2d;    // decimals of coord2d= (0: 3); 2 also cuts the stored points
};

// 2D points collected in output order for DB_CT_GET_KPX_COORD; points owned by the caller.
struct KpxGenCoordAcc {
  int capacity;
  int used;
  double *points;  // three doubles per point
};

struct KpxGenState {
  KpxGenOutputBuffer out = {nullptr, 0, 0};
  int failed = 0;  // an expression callback failed

  // settings
  int mode = KpxGenFull;
  int chiralityStyle = 0;
  int stereoStyle = 2;
  int coord3dPrecision = 3;
  int defaultCover = 0;
  int defaultNonCovering = 0;
  int compoundSwitch = 0;
  const char *markushOverride = nullptr;

  // compound bookkeeping of the CT given to the driver
  int isReaction = 0;
  int reactantCount = -1;
  int childCount = 0;
  int componentCounter = 0;

  // the walk of the current CT
  std::vector<KpxGenTreeEvent> events;
  std::vector<int> hType;  // h_type_flag points here during a walk
  std::vector<int> foldedH;
  std::vector<int> treeChildren;
  std::vector<int> branchCounter;
  std::vector<char> closureTarget;
  std::vector<int> bondEvent;  // index in events of the event that writes each bond, -1 none
  std::vector<char> visited;  // walk scratch, kept so that repeated walks reuse it
  std::vector<char> bondUsed;
  const KpxGenTreeEvent *current = nullptr;
  int currentAtom = -1;
  // where the text of the last element or generic atom written ends, and which atom it was: a
  // name written right behind it must not read as its hydrogen shorthand
  size_t shorthandEnd = 0;
  int shorthandAtom = -1;

  // order maps of the last walk (kept after the generation)
  std::vector<int> atomToPos;
  std::vector<int> posToAtom;
  std::vector<int> posToSerial;
  int mapCtId = 0;
  int walkAtomCount = 0;  // atoms of the CT the maps describe

  // current Markush namespace; nameSpaceSet 0 means the default one
  const char *nameSpace = nullptr;
  int nameSpaceSet = 0;

  // scratch AND node of bond expressions (children not owned)
  std::vector<CtExprChild> scratchChildren;
  CtExprNode scratch = {0, CtExprAnd, 0, 0, nullptr};

  // the expression writer's held-back text: an operator or "(" is only
  // written once a term behind it writes something
  struct ExprMark {
    size_t before;
    size_t after;
    int content;
  };
  std::string pending;
  std::vector<ExprMark> marks;

  // the named Markush pass: points of the parts go here when set
  KpxGenCoordAcc *coordAcc = nullptr;
  int partNoCoords = 0;
};

KpxGenState &dbCtKpxSt();

// ---- Output buffer (ct_kpx_walk.cpp) -------------------------------------------
// Appends; nullptr or "" append nothing. 0 after an allocation failure, which
// empties the buffer (trace dbCtKpxGenerateCat).
int dbCtKpxGenerateCat(const char *text);
int dbCtKpxGenerateCatN(const char *text, size_t n);
int dbCtKpxGenerateInt(int value);
// Drops the current text (it may belong to a caller) and starts empty.
void dbCtKpxBufferStart();
// Frees the partial text of a failed generation.
void dbCtKpxBufferDiscard();
// Cuts the text back to length (never longer).
void dbCtKpxBufferTruncate(size_t length);
// Puts text in at position (at most the length); 0 as dbCtKpxGenerateCatN.
int dbCtKpxBufferInsert(size_t position, const char *text);
// Hands the text over: nullptr when nothing was written.
char *dbCtKpxBufferRelease();

// ---- Walk (ct_kpx_walk.cpp) ------------------------------------------------------
// Every line notation of a CT is written by one event loop; an output differs only in
// its emitter, the writers the loop calls.
//   dbCtKpxGrowTree     events in writing order (kind 0: first atom of a component;
//                       1: tree bond from parent to a new atom; 2: ring closure back to
//                       an atom written earlier), output positions, folded hydrogens,
//                       double-bond stereo turned to the written orientation
//   dbCtKpxWriteEvents  counts tree children, flags closure targets, then per event
//                         kind 0: text(".") unless first; atom
//                         kind 1: text(")") after the parent's earlier child; text("(")
//                                 unless the parent's last child; bond; atom
//                         kind 2: bond; closure
//   dbCtKpxWriteWalk    both, then the stereo values put back whatever the outcome
// During the loop `current` is the event being written. The loop adds no trace: a
// writer that fails adds its own, the caller then adds its name.
// To add an output: a KpxWalkEmitter of its writers (each appends and returns 1, or 0
// with its trace) and a call of dbCtKpxWriteWalk. A notation whose walk differs (its own
// child order or hydrogen folding) fills `events` itself and calls dbCtKpxWriteEvents;
// it may leave out kind 2 and write its closures with the atom. Plain function pointers:
// the indirect calls cost nothing measurable against the writers' own work.
struct KpxWalkEmitter {
  const char *name;                         // raises the loop's allocation failure
  int (*text)(const char *text, size_t n);  // ".", "(" and ")", to the output's buffer
  int (*atom)(int atom, CtTable *ct);
  int (*bond)(const KpxGenTreeEvent &e, CtTable *ct);  // kinds 1 and 2
  int (*closure)(const KpxGenTreeEvent &e);            // kind 2, after its bond
};
int dbCtKpxWriteEvents(CtTable *ct, const KpxWalkEmitter &emitter);
int dbCtKpxWriteWalk(CtTable *ct, const KpxWalkEmitter &emitter);
// The closure reference of the KPX notations: "@" and the target's output number.
int dbCtKpxGenClosureRef(const KpxGenTreeEvent &e);
int dbCtKpxGenerateCt(CtTable *ct);
int dbCtKpxGrowTree(CtTable *ct);
// Puts back the double-bond stereo values that the last walk turned.
void dbCtKpxRestoreStereo();
// Releases the per-walk arrays; h_type_flag becomes nullptr.
void dbCtKpxReleaseWalk();
// Output position (from 0) of an atom of the CT last walked, -1 none.
int dbCtKpxOutputPosition(int atom);

// ---- Atoms and bonds (ct_kpx_atom.cpp) --------------------------------------------
int dbCtKpxGenerateAtom(int atom, CtTable *ct);
int dbCtKpxGenerateBond(CtTable *ct);
// Writes "{@}" when a Markush namespace is current and clears it.
int dbCtKpxResetNameSpace();

// ---- Expressions (ct_kpx_expr.cpp) -------------------------------------------------
// Writes an expression through DB_CT_EXPR_INFIX with the operator, bracket
// and leaf callbacks; owner is the CtAtom or CtBond. 1, or 0 when a callback
// failed. *wrote (optional) tells whether any term wrote text.
int dbCtKpxWriteExpr(const CtExprNode *node, int bondExpr, void *owner, int *wrote);

// ---- Terms (ct_kpx_term.cpp): append one term, 1 or 0 ------------------------------
int dbCtKpxExprFAtomArg(int leaf, int depth, CtAtom *atom);
int dbCtKpxExprFBondArg(int leaf, int depth, CtBond *bond);
// A string value: as it is when it holds only upper-case letters, digits and
// "_", else quoted so that the reader gives it back.
int dbCtKpxGenQuotedValue(const char *value);
// Always quoted: double quotes, single ones when that keeps the value, else backslashes.
int dbCtKpxGenQuoted(const char *value);

// ---- Value texts (ct_kpx_stereo.cpp) ------------------------------------------------
const char *dbCtKpxGenChiralityValue(int value, unsigned short modifier, unsigned short group);
int dbCtKpxGenRelationalOp(int op);
// Weight text of a CtAtomMolWeight entry with a suffix ("" or "'").
const char *dbCtKpxGenMwRange(const CtAtomAttr *term, const char *suffix);
// Symbol of a CtBondType.
const char *dbCtKpxBondSymbol(int type);

// ---- CT attribute blocks, Markush blocks and query texts (ct_kpx_ctattr.cpp,
// ct_kpx_markush.cpp, ct_kpx_isnot.cpp) ------------------------------------------------
// The CT attribute block; with ownBrackets off only the inside.
int dbCtKpxGenerateCtAttrs(CtTable *ct, const KpxAttrSelection &selection);
// In-line Markush texts cached in their definitions, replaced when the
// definition's parts have changed (result ignored).
int dbCtKpxGenInlineMarkushTexts(CtTable *ct);
// Cached texts of the IS=/NOT= query CTs of the CT, its children and its
// Markush parts, made again so that they follow their queries; always 1 (a
// query whose text cannot be made is left without one).
int dbCtKpxGenIsNotTexts(CtTable *ct);
// The named Markush definition blocks of the CT and its children.
int dbCtKpxGenMarkushesDetail(CtTable *ct);
// The block of one definition (DB_CT_KPX_GENERATE_MARKUSH_KPX).
int dbCtKpxGenMarkushBlock(CtTable *ct, MarkushDef *def);
// Appends the 2D points of the CT last walked in output order; 1 or 0.
int dbCtExtractCoord(CtTable *ct, KpxGenCoordAcc *acc);
// 1 when the CT has a user flag named exactly BRACKET_ONLY.
int dbCtKpxBracketOnly(const CtTable *ct);

#endif
