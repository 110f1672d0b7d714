// Combinatorial library generation, shared by the reagent conversion, the
// member-file builder and the CKPX generator.
//
// XR connection string. Entries "a,Xn" or "a,XnRk=b" separated by ";"
// (an entry without "," is ignored): core atom a (1-based) is a placeholder
// of group Xn, attached through its single neighbour (R1) or through the
// bond a-b as attachment Rk. One XrGroup per group name, in order of first
// mention; placeholders are 0-based core atoms, rAtom[k - 1] the 1-based
// core atom of attachment Rk (0 unset), rBond[k - 1] the 0-based core bond
// to it. Group names are "X" and digits only, so a name taken from a text
// cannot reach outside the folder of the files named after it.
//
// Member-file builder. One level per CT being built (the core, then each
// nested member), pushed and popped as the build descends; every level's
// open member file is on the run's name stack so that no file is read
// inside itself. The state of a run (levels, stack, the namespace that
// receives every definition, the definitions made) lives in the call, so a
// failed run leaves nothing behind; one run at a time, as the library's
// other module states.
//
// CKPX generator. Its state (converted reagent texts per file, groups) lives
// for one call unless the client asked to keep it for GenerateCombChoice.
//
// Failures: the module's codes under facility "DB_CT_CCT", module "GENERATE",
// severity "FATAL" for the XR string, each failing step adding its trace.
#ifndef KPXCHEM_COMBINATORIAL_CCT_GEN_INTERNAL_H
#define KPXCHEM_COMBINATORIAL_CCT_GEN_INTERNAL_H

#include <string>
#include <vector>

#include "ckpx_internal.h"
#include "kpxchem/combinatorial/ct_cct_gen.h"

struct XrGroup {
  int processed = 0;
  std::vector<int> placeholders;  // 0-based core atoms, first mention first
  std::string name;               // "X" and digits
  std::vector<int> rAtom;         // by R index - 1: 1-based core atom, 0 unset
  std::vector<int> rBond;         // by R index - 1: 0-based core bond
  int maxR = 0;
  int markushAtom = 0;  // 1-based atom of the new CT standing for the group
  int number = 0;       // the digits of the name
};

// Sets the XR error (facility "DB_CT_CCT", module "GENERATE").
void cctRaise(const char *severity, const char *code, const char *function, const std::string &message = "");

// Parses the XR string against core into groups; false with a FATAL error
// pending (trace "ParseXRString").
bool cctParseXrString(const char *xr, CtTable *core, std::vector<XrGroup> *groups);

// The import rewrite of a reagent or core text, parsed (reader's report on
// a syntax error); NULL when it does not parse.
CtTable *cctImportKpx(const char *text);
// DB_CT_CCT_FIX_KPX without the boundary.
std::string cctFixKpx(const std::string &text, bool keepAttrs);
// DB_CT_CCT_CONVERT_RTOV without the boundary.
char *cctConvertReagent(const char *text, bool keepAttrs, bool aromatize, int reagentIndex);

// DB_CT_CCT_GENERATE_CCT; *made (may be NULL) receives the definitions the
// run made, in the order made.
CtTable *cctGenerateCct(const char *coreName, CtTable *core, const char *ctName, std::vector<MarkushDef *> *made);

// Copies atom src (1-based) of from into product by its class, a Markush
// reference with its definition; attachment atoms only with allowAttachment.
// The new atom's number, 0 on failure ("UNKNOWN-ATOM-CLASS" raised under
// function for a class that is not copied).
int cctCopyAtom(CtTable *product, CtTable *from, int src, bool allowAttachment, const char *function);

#endif
