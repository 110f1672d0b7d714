// 2D screens (bit2_screen2d.cpp), the screen-definition language
// (bit2_lex.cpp scanner, bit2_parse.cpp parser) and evaluation
// (bit2_eval.cpp).
//
// A screen is a list of fingerprint definitions, newest first, each owning a
// bit range 1-based from first to last; width grows with every definition to
// the last bit rounded up to 32 and never shrinks. A definition owns what its
// words hold (pattern CT and compiled pattern; macro name copy, parsed
// pharmacophore and compiled 3D search with its options record) and the
// screen's deletion, or a failed definition, releases them.
//
// The language reads one logical line at a time: the scanner keeps a copy of
// the line, the read position and the current token's column (for the caret
// under an error) in module state, because its interface is the exported
// scanner calls; the parser is a hand-written recursive descent over the
// grammar, adding each completed statement to the screen being built, which
// is module state for the same reason. One definition is parsed at a time.
//
// Failure convention: 0 or NULL with the entry point's trace; a syntax error
// is printed with the line and a caret and counted, not raised.
#ifndef KPX_SCREENS_BIT2_INTERNAL_H
#define KPX_SCREENS_BIT2_INTERNAL_H

#include "kpxchem/screens.h"

// Token codes of the scanner.
enum Bit2Token {
  Bit2TokAll = 258,
  Bit2TokAtomTypes = 259,
  Bit2TokBondTypes = 260,
  Bit2TokByLength = 261,
  Bit2TokConnectionPoints = 262,
  Bit2TokHydrogens = 263,
  Bit2TokIndexedBits = 264,
  Bit2TokMutuallyExclusive = 265,
  Bit2TokNoAtomTypes = 266,
  Bit2TokNoBondTypes = 267,
  Bit2TokNoConnectionPoints = 268,
  Bit2TokNoHydrogens = 269,
  Bit2TokNoDuplicates = 270,
  Bit2TokNoTrivialRedundancy = 272,
  Bit2TokPattern = 273,
  Bit2TokNumber = 274,
  Bit2TokName = 275,
  Bit2TokByKpx = 276,
  Bit2TokByMacro = 277,
  Bit2TokKpx = 278,
  Bit2TokEssentialHydrogens = 279
};

// What BIT2_PARSElex returns for a failure that ends the line's parse (a
// token too long), after printing it.
constexpr int kBit2LexFailure = -1;

#endif
