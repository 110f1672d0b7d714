// Stereo perception and clean-up shared by the stereo family of perception.
//
// Data model. Chirality lives in CtAtomChirality entries (value CtChirality, 16-bit modifier 0,
// 1 '*' or 2 'M', 16-bit relative group), double-bond stereo in CtBondStereo entries (value
// CtBondStereoValue). The values these modules write are N or I, parities of the stored
// neighbour order (the non-isomeric form), so they stay true under the CIP rules whatever the
// other centres hold. Atoms are 0-based in the helpers below unless said otherwise; bonds are
// 1-based where they follow the exported calls.
//
// Stereo self-searches. Whether a stereo value is real is asked by searching a copy of the CT,
// with that one value inverted, as pattern in the CT itself: a hit means the inverted form is
// the same molecule. Every such search prepares the CT as a search structure, so it comes back
// in the non-isomeric form with its rings perceived. The double-bond perception, its re-check
// and the clean-up share one static control record with a 10-second limit; 3D chirality
// perception builds its own with 30 seconds. A stop at a limit is silent: the hits found count.
//
// Relative stereo classes. A class is one (modifier, group) pair among the chirality entries
// with a non-zero modifier and a value other than U; a table holds at most 100. A relative
// configuration needs a partner in its class: an entry of a class with fewer than two members
// becomes U with group 0 (its modifier stays). The whole-CT conversion and
// DB_CT_UTL_FIX_UNIQUE_RELATIVE_CENTERS apply the same rule through the helpers below.
//
// Module state, static because the library serves one thread at a time: the self-search
// control record, the ring-bond threshold and the 3D self-search switch (each read from the
// environment once), the nitrogen pattern of the stereocentre test (parsed once, tried again
// after a failed parse) and the cached CipContext of the conversions (ct_cip_internal.h).
//
// Failures. The exported calls return their documented failure value with the error pending
// and their trace added; removals whose result the calls do not check clear what they raise.
#ifndef KPXCHEM_PERCEPTION_CT_STEREO_INTERNAL_H
#define KPXCHEM_PERCEPTION_CT_STEREO_INTERNAL_H

#include "kpxchem/perception.h"
#include "kpxchem/search2d.h"

enum { kDbCtMaxRelativeClasses = 100 };

struct DbCtRelativeClasses {
  int count;
  struct {
    int modifier;
    int group;
    int members;
  } classes[kDbCtMaxRelativeClasses];
};

// Counts the class of a chirality entry that has a modifier and a value other than U (others are
// passed over). false when the table is full: the entry is then made U with group 0 at once.
bool dbCtUtlCountRelativeClass(DbCtRelativeClasses *table, CtAtomAttr *entry);
// Every chirality entry of the CT with a modifier whose class has fewer than two members becomes
// U with group 0. Returns the number of entries whose value or group changed.
int dbCtUtlDemoteLoneRelatives(CtTable *ct, const DbCtRelativeClasses *table);

// Remove the one chirality (stereo) entry of a 0-based atom (bond), also one set outside any
// query expression; 1, or 0 with the error pending.
int dbCtUtlRemoveChirality(CtTable *ct, int atom);
// Removes chirality entry `entry` (0-based) only, where the atom has several.
int dbCtUtlRemoveChiralityEntry(CtTable *ct, int atom, int entry);
int dbCtUtlRemoveStereo(CtTable *ct, int bond);

// The words every stereo search of the family sets: hit mode 1, charges, isotopes and stereo
// compared, one hit, no Markush expansion; the rest 0.
DbSrch2SrchCtrl dbCtUtlStereoSearchCtrl(void);
// The stereo self-search control record (hit mode 1, charges, isotopes, stereo, chirality and
// bond stereo compared, one hit, no Markush expansion, 10 seconds).
DbSrch2SrchCtrl *dbCtUtlStereoSelfSearchCtrl(void);
// Searches pattern in structure with ctrl: the hit count (0 also when nothing matched before a
// stop at the limit), -1 on failure with the error pending. *interrupted (optional) receives
// whether the search stopped early.
int dbCtUtlSelfSearch(CtTable *pattern, CtTable *structure, DbSrch2SrchCtrl *ctrl, int *interrupted);

// The re-check of double bonds whose ranking needed other stereo values: bonds holds n 1-based
// bonds. Passes over them until one removes nothing; a bond whose inverted value is found in the
// CT loses its value. 1, or 0 with the trace "validateStereoBonds".
int validateStereoBonds(CtTable *ct, const int *bonds, int n);

// The bond's CtBondTypeTerm: 1 read, 0 the bond has none (the error cleared), -1 another read
// failure (error pending).
int dbCtUtlBondTypeTerm(CtBond *bond, int *type);

#endif
