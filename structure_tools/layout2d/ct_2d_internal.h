// Private declarations of the 2D layout: the template list, the layout
// fragments and atoms shared by coordinate generation and post-processing.
#ifndef KPXCHEM_STRUCTURE_TOOLS_LAYOUT2D_CT_2D_INTERNAL_H
#define KPXCHEM_STRUCTURE_TOOLS_LAYOUT2D_CT_2D_INTERNAL_H

#include <vector>

#include "kpxchem/core.h"
#include "kpxchem/search2d.h"
#include "search2d/srch2_engine.h"

struct Coord2dTemplate {
  CtTable *ct;
  double *drawing;  // x, y per template atom
  int counted;      // atoms a hit claims for itself; 0 for user templates
  Coord2dTemplate *next;
  DbSrch2Pattern *pattern;  // compiled on first use, kept with the template
  int cycleClaims;          // claimed atoms on a cycle of the template + 1; 0 until first use
  // The template's largest ring block, which a hit maps into one ring block
  // of the structure; state 0 until first use, 1 screened, 2 not screened.
  DbSrch2RingBlock ringBlock = {0, 0, 0};
  int ringBlockState = 0;
};

struct Coord2dPoint {
  double x, y;
};

struct Coord2dPlaced {
  int atom;
  double x, y;
};

struct Coord2dFragment {
  std::vector<Coord2dPlaced> atoms;
  bool hydrogen = false;
  bool terminal = false;
  int kind = 0;  // 2 ring, 1 chain, 0 mixed
};

struct Coord2dAtom {
  std::vector<int> fragments;
  int owner = -1;
  std::vector<Coord2dPoint> hydrogenDirs;
  std::vector<Coord2dPoint> freeDirs;
  double x = 0, y = 0;
};

struct Coord2dStereoBond {
  int a, b;      // the double-bond atoms
  int c, d;      // a neighbour of a and one of b
  int relation;  // 1 same side, 2 opposite sides
};

struct Coord2dState {
  std::vector<Coord2dFragment> fragments;
  std::vector<Coord2dAtom> atoms;
  std::vector<unsigned char> bondCovered;
  std::vector<int> uncovered;                // 0-based bonds
  std::vector<unsigned char> bondUncovered;  // per bond: in the uncovered list
  std::vector<Coord2dStereoBond> stereo;
};

// The head of the template list, loading the file templates when it is empty;
// nullptr with an error pending when they cannot be loaded.
Coord2dTemplate *dbCt2dTemplates(bool *failed);
// Control record of the layout's searches: non-isomeric form, widened generic
// atoms, no Markush expansion; covering searches stop at the first hit.
DbSrch2SrchCtrl dbCt2dSearchCtrl(int hitMode, bool covering);
// The search pattern of a template, compiled once; nullptr on failure.
DbSrch2Pattern *dbCt2dTemplatePattern(Coord2dTemplate *t);

int dbCt2dPpCutoff();  // decided on first use
int dbCt2dDontShorten();

// 1 same side, 2 opposite sides of the line through a and b.
int dbCt2dSideRelation(Coord2dPoint a, Coord2dPoint b, Coord2dPoint c, Coord2dPoint d);
bool dbCt2dIsHydrogen(const CtAtom &atom);

// Post-processing of the fragments of a layout: 1, or 0 after a failed
// allocation.
int dbCt2dPostProcess(CtTable *ct, Coord2dState &state);

#endif
