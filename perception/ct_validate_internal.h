// Validation tables shared by the valence computation (ct_valence.cpp) and the
// checks (ct_validate.cpp).
//
// Data model. Three process-wide tables, each read from a definition file of
// the tables directory or from a file the caller names:
// - valences: per atomic number the allowed (valence, charge, spin letter)
//   triples in file order; an element without triples has no rule, and atoms
//   above the highest atomic number read are not checked;
// - isotopes: per atomic number 1 to 103 the allowed mass numbers;
// - invalid structures: one record per file record, numbered from 1 (a
//   compiled pattern, or a rule switch, or nothing), the one-atom records
//   gathered as atoms of one table with their record numbers, and the three
//   rule switches with the record that set each.
//
// Ownership and state. The tables live for the process. The valence and
// isotope tables sit in standard containers (never on the tracked heap, so a
// first use inside a heap-checked caller leaks nothing it can count); the
// invalid-structure records own their CTs and patterns on the tracked heap.
// Each table has a once-flag set when loading starts, so a table is tried once
// per process, and a loaded flag set when no line failed. Two exceptions keep
// failures honest: a load stopped by an allocation failure keeps no table and
// is tried again at the next use, and a missing default file is reported once
// on the standard error stream (an empty table then passes everything).
//
// Failures. Loaders answer 0 with the pending error and a trace for an
// allocation failure; a failed line is reported on the standard error stream
// and counted, and reading goes on.
#ifndef KPXCHEM_PERCEPTION_CT_VALIDATE_INTERNAL_H
#define KPXCHEM_PERCEPTION_CT_VALIDATE_INTERNAL_H

#include "kpxchem/core/ct_schema.h"

// Outcome of making sure the valence table was tried.
enum CtValidLoad {
  CtValidLoadReady = 0,        // tried before, or loaded now without failed lines
  CtValidLoadLinesFailed = 1,  // loaded now, some lines failed (the summary was printed)
  CtValidLoadFailed = 2        // an allocation failure: error pending, nothing kept
};

// Loads the valence table from the default file when it was not yet tried.
CtValidLoad ctValidValencesReady();

#endif
