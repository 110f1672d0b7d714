// The KPX3D generator's output buffer, appenders and feature writer.
//
// Output. Every generation call starts a new NUL-terminated text on the
// tracked heap (500 bytes holding ""), appends to it and hands it to its
// caller; the module keeps its address only while the call runs. The text
// grows to needed + 500 bytes once the needed length (text, addition, NUL)
// reaches the capacity, so one spare byte always remains. Numbers are
// formatted straight into the grown text, so every number is written whole.
//
// Structures. A structure's KPX text is written once per generation; its atom
// order (for each text position the 1-based atom written there) is copied
// into the caller's order slot, and atom items are written as positions in
// that order. The whole-query generator keeps a mark per structure: -1 not
// yet written, -2 the default structure, k the feature that wrote it.
//
// Texts that the parser reads as strings are written bare when it would read
// them unchanged, else between double quotes; a text the notation cannot
// carry (a double quote inside, a quoted text ending in a backslash) fails.
//
// Module state: the output buffer, the precision (3 at start) and the
// all-records switch (0 only while DB_PD_KPX3D_GENERATE_NAMED runs) live for
// the process; the current query is the parser's (kpx3dState().query).
//
// Failures. Every appender returns 1, or 0 after adding its own name to the
// trace; an allocation failure leaves OUT_OF_MEMORY pending. A text or atom
// item that cannot be written raises ("PD", "KPX3D", "ERROR", ...).
#ifndef KPXCHEM_PHARMACOPHORE_PD_KPX3D_GEN_INTERNAL_H
#define KPXCHEM_PHARMACOPHORE_PD_KPX3D_GEN_INTERNAL_H

#include <initializer_list>

#include "pd_kpx3d_internal.h"

struct Kpx3dGenBuffer {
  char *text = nullptr;  // the text being written, nullptr between calls
  int capacity = 0;
  int length = 0;
  int precision = 3;
  int allRecords = 1;
};

Kpx3dGenBuffer &kpx3dGenState();

// Starts a new output text for query (the current query); false with the
// allocation failure pending and "dbPdKpx3dGenerateCat" traced.
bool kpx3dGenStart(PdPharmacophore *query);
// Hands the text over (nullptr after a failure) and forgets it.
char *kpx3dGenTake();
// Frees the text being written.
void kpx3dGenDiscard();

// Raises ("PD", "KPX3D", "ERROR", message, function) and traces function.
void kpx3dGenRaise(const char *message, const char *function);

// ---- Appenders ---------------------------------------------------------------------
int dbPdKpx3dGenerateCat(const char *text);
int dbPdKpx3dGenerateInt(int value);
int dbPdKpx3dGenerateDbl(double value);
int dbPdKpx3dGenerateVector(const double xyz[3]);
// A string value: bare, or quoted when the parser would change it.
int dbPdKpx3dGenerateString(const char *text);
// A text always between double quotes (comments, surface files).
int dbPdKpx3dGenerateQuoted(const char *text);
// Each text in turn; false at the first that fails.
bool dbPdKpx3dGenerateCatAll(std::initializer_list<const char *> texts);
// A text no form of the parser reads back: reported, raised, 0.
int dbPdKpx3dGenerateRefuseText(const char *text, const char *function);
// A feature item as its name, an atom item as its position in order, the
// atom order of the written text of structure (-1: none).
int dbPdKpx3dGenerateFeatureRef(const PdItemRef &item, int structure, const int *order);

// ---- Statements ----------------------------------------------------------------------
// Marks of the structure a feature uses.
inline constexpr int kKpx3dStructureUnwritten = -1;
inline constexpr int kKpx3dStructureDefault = -2;

// The KPX text of structure with a copy of its atom order in *order (freed
// by the caller); false after a trace.
bool kpx3dGenWriteStructure(CtTable *structure, int **order);

// One feature statement, by the mark of its structure; 1, or 0 after a
// failure (no trace name of its own).
int dbPdKpx3dGenerateFeature(const PdFeature &feature, int structureMark, int **orderSlot, int quoteComments);

// The "called with error already set" refusal of the generators: the error
// printed, the line written, the error left pending.
void kpx3dGenRefusePending(const char *function);

#endif
