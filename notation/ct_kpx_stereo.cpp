// KPX generator: stereo letters, chirality values, comparison operators and weight texts.
#include "ct_kpx_internal.h"

#include <stdio.h>

namespace {

// Room for two "%.3f" texts of the largest double, a "-" and a suffix.
char g_mwText[720];
// Needs a letter, a modifier, up to five digits of a 16-bit group and the terminating zero.
char g_chiralityText[32];

}  // namespace

const char *dbCtKpxBondSymbol(int type) {
  switch (type) {
    case CtBondAny: return "~";
    case CtBondSingle: return "-";
    case CtBondDouble: return "=";
    case CtBondTriple: return "#";
    case CtBondAromatic: return ":";
    default: return "<Unknown Bond Type>";
  }
}

const char *dbCtKpxGenChiralityValue(int value, unsigned short modifier, unsigned short group) {
  static const char letters[] = "ARSDLNIU";
  if (value < 0 || value > 7) return "Unknown chirality value";
  // value indexes the letters directly, so their order must match the chirality codes. Value 1
  // with modifier 1 and group 3 gives R*3, and with modifier 2 it gives RM3. A group without a
  // modifier is left out.
  int n = snprintf(g_chiralityText, sizeof g_chiralityText, "%c", letters[value]);
  if (modifier != 0) {
    n += snprintf(g_chiralityText + n, sizeof g_chiralityText - (size_t)n, "%c", modifier == 1 ? '*' : 'M');
    if (group != 0 && value != CtChiralityU)
      snprintf(g_chiralityText + n, sizeof g_chiralityText - (size_t)n, "%u", (unsigned)group);
  }
  return g_chiralityText;
}

int dbCtKpxGenRelationalOp(int op) {
  static const char *const texts[] = {"=", ">", "<", "!=", ">=", "<="};
  // An operator outside the table writes nothing and still counts as success.
  if (op < 0 || op > 5) return 1;
  if (!dbCtKpxGenerateCat(texts[op])) {
    UTL_ERROR_ADD_TRACE("dbCtKpxGenRelationalOp");
    return 0;
  }
  return 1;
}

const char *dbCtKpxGenMwRange(const CtAtomAttr *term, const char *suffix) {
  if (suffix == nullptr) suffix = "";
  const CtRange *range = term->third.range;
  // value.i tells which member of third holds the weight: 0 with a range pointer means a range,
  // anything else the single number in third.d.
  if (term->value.i != 0 || range == nullptr) {
    snprintf(g_mwText, sizeof g_mwText, "%.3f%s", term->third.d, suffix);
    return g_mwText;
  }
  // For the bounds 100 and 200 the texts are 100.000-200.000 when both are closed, 100.000-* with
  // the high end open, *-200.000 with the low end open, and a lone * when both are.
  const bool lowOpen = (range->open & CtRangeLowOpen) != 0;
  const bool highOpen = (range->open & CtRangeHighOpen) != 0;
  if (lowOpen && highOpen) snprintf(g_mwText, sizeof g_mwText, "*%.1s", suffix);
  else if (highOpen) snprintf(g_mwText, sizeof g_mwText, "%.3f-*%s", range->low, suffix);
  else if (lowOpen) snprintf(g_mwText, sizeof g_mwText, "*-%.3f%s", range->high, suffix);
  else snprintf(g_mwText, sizeof g_mwText, "%.3f-%.3f%s", range->low, range->high, suffix);
  return g_mwText;
}

extern "C" {

// These texts are constants, so they outlive later calls, unlike the chirality and weight texts.
KPX_API const char *DB_CT_KPX_GENERATE_STEREO(int value) {
  switch (value) {
    case CtBondStereoC: return "C";
    case CtBondStereoT: return "T";
    case CtBondStereoE: return "E";
    case CtBondStereoZ: return "Z";
    case CtBondStereoN: return "N";
    case CtBondStereoI: return "I";
    case CtBondStereoU: return "U";
    case CtBondStereoUStar: return "U*";
    default: return "<Unknown StereoChemistry>";
  }
}

KPX_API char *DB_CT_KPX_CREATE_MW(CtTable *ct, int atom, const CtAtomAttr *term) {
  // A given term is written without a suffix, while the entry looked up on the atom gets a closing
  // "'". Both answers lie in g_mwText: the caller must not free them, and the next weight text
  // overwrites them.
  if (term != nullptr) return (char *)dbCtKpxGenMwRange(term, "");
  if (ct == nullptr || atom < 1 || atom > ct->atomCount) return nullptr;
  int index = 0;
  const CtAtomAttr *entry = DB_CT_GET_ATOM_ATTR_P(&ct->atoms[atom - 1], CtAtomMolWeight, 1, &index);
  if (entry == nullptr) return nullptr;
  return (char *)dbCtKpxGenMwRange(entry, "'");
}

}  // extern "C"
