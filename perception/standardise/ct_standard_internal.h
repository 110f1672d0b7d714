// Standardisation: contexts of rules read from a rule file
// (ct_standard.cpp) and their application to a connection table
// (ct_standard_apply.cpp).
//
// Data model. A rule is one line: a first pattern and its standard form, both
// KPX texts parsed into owned CTs; the first is compiled with the context's
// search record. Both patterns hold the same heavy atoms in the same order
// and join the same atom pairs bond for bond; one may hold one hydrogen more,
// which reading moves to the last atom and bond position, so that atom and
// bond positions below the smaller counts mean the same in both. What the
// second pattern changes is worked out once when the line is read (bond
// types, charges, spins, lone pairs, user attributes, the added or removed
// hydrogen) and kept per position; applying a rule reads only those arrays
// and the first hit's mapping.
//
// A context owns its main rule table and a list of named rule sets, each
// with a table of its own; the current table is the main one except while
// named sets are applied. The search record is borrowed from the caller or
// is the module's default record.
//
// Module state, static because the library serves one thread at a time: the
// default context of DB_CT_STANDARD (made once, kept for the process), the
// exported DeleteStack of the running application and the exported texts of
// the line being read.
//
// Failures. Reading: a refused line prints its message and fails the file
// (nothing of the context is kept). Applying: a failed search, mapping, bond
// change or added hydrogen returns 0 with the trace DB_CT_STANDARD_MAP; the
// changes made so far stay, but hydrogens already marked for deletion are
// turned back into hydrogens and nothing is deleted.
#ifndef KPX_PERCEPTION_CT_STANDARD_INTERNAL_H
#define KPX_PERCEPTION_CT_STANDARD_INTERNAL_H

#include "kpxchem/core.h"
#include "kpxchem/perception.h"
#include "kpxchem/search2d.h"

enum StandardHydrogenMode { kStdNoHydrogen = 0, kStdAddsHydrogen = 1, kStdRemovesHydrogen = 2 };

// Atom change flags.
enum { kStdChangeCharge = 1, kStdChangeSpin = 2 };

struct StandardRule {
  CtTable *first;            // owned
  CtTable *second;           // owned
  DbSrch2Pattern *compiled;  // owned
  int bondChangeCount;
  int *bondChanged;  // per common bond: 1 changed
  int *newBondType;  // CtBondType
  int atomChangeCount;
  int *atomChanged;  // per common atom: kStdChange* bits
  int *newCharge;
  int *newSpin;
  int lonePairCount;
  int *lonePair;  // per common atom: 1 becomes a lone pair
  int userAtomCount;
  int *userAttrCount;      // per common atom
  CtAtomAttr **userAttrs;  // per common atom: the second pattern's list (borrowed)
  int hydrogenMode;        // StandardHydrogenMode
  int hydrogenAtom;        // 0-based atom of the first pattern
  int commonAtoms;         // positions present in both patterns
  int commonBonds;
  char *texts;  // owned: both texts of the line, for messages
};

struct StandardRuleSet;

struct StandardRuleTable {
  int count;
  int capacity;  // grows by 20
  StandardRule *rules;
  StandardRuleSet *firstSet;  // main table only
  StandardRuleSet *lastSet;
  int inSet;  // main table only: between a set's directive and its end line
};

struct StandardRuleSet {
  char *name;  // owned
  StandardRuleSet *next;
  StandardRuleTable table;
};

struct StandardContext {
  char *path;  // owned
  DbSrch2SrchCtrl *ctrl;
  StandardRuleTable *current;
  StandardRuleTable main;
};

// The application of the context's current table (ct_standard_apply.cpp).
int dbCtStandardApply(CtTable *ct, StandardContext *context, int *changes, int **atomMap);

#endif
