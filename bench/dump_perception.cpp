// Dumps what perception, layout, properties and the 2D search give for every
// structure of a KPX file, one block per line, so that two builds can be
// compared byte for byte (scripts/compare-perception.sh).
//
//   dump_perception patterns.kpx molecules.kpx
//
// Per structure, each step starts from a fresh read of the text:
//   kekule      DB_CT_KEKULE's result and the KPX written after it
//   arom        DB_CT_NORM_AROM_CNT of the Kekule form and of the text as read
//   semantics   DB_CT_UTL_USE_KORVANE_SEMANTICS
//   strip       DB_CT_UTL_GET_STRIPPED_HYDROGEN (flags 0, mode 0), its map and KPX
//   hcount      DB_CT_UTL_GET_NUMBER_HYDROGENS per atom in modes 0, 1, 2
//   xy / xy-h   DB_CT_2D_COORD_GEN of the stripped form and of the text as read
//   weight      DB_CT_CHEM_FORMULA, DB_CT_CHEM_WEIGHT, DB_CT_GET_MOL_WEIGHT, MLOGP
//   hits        every pattern: all hits (atom and bond maps) and the first hit alone
// A failed step prints its pending error (code and trace). Sections of their
// own follow, one per kind (dump_sections.h): holograms, 2D screens and atom
// pairs (dump_screens.cpp), 3D search hits (dump_search3d.cpp).
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench_sets.h"
#include "dump_sections.h"

void printError(const char *step) {
  printf("%s FAIL", step);
  if (UTL_ERROR_IS_SET()) {
    const char *code = UTL_ERROR_GET_CODE();
    printf(" %s", code != nullptr ? code : "?");
    for (int t = 0; t < UTL_ERROR_GET_TRACE_COUNT(); ++t) {
      const char *trace = UTL_ERROR_GET_TRACE(t);
      printf(" <%s>", trace != nullptr ? trace : "?");
    }
  }
  printf("\n");
  UTL_ERROR_CLEAR();
}

void printPoint(const double *point) { printf(" %a,%a,%a", point[0], point[1], point[2]); }

const double *coordinates3d(CtTable *ct) {
  int count = 0;
  double *points = nullptr;
  if (DB_CT_GET_CT_3DCOORDS(ct, 0, &count, &points) != 1 || count != ct->atomCount || points == nullptr) {
    UTL_ERROR_CLEAR();
    return nullptr;
  }
  return points;
}

namespace {

void printKpx(const char *step, CtTable *ct) {
  char *text = DB_CT_KPX_GENERATE(ct);
  if (text == nullptr) {
    printError(step);
    return;
  }
  printf("%s %s\n", step, text);
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
}

void printLayout(const char *step, CtTable *ct) {
  std::vector<double> points(3 * (size_t)ct->atomCount + 3, 0.0);
  if (DB_CT_2D_COORD_GEN(ct, points.data()) == 0) {
    printError(step);
    return;
  }
  printf("%s", step);
  for (int a = 0; a < ct->atomCount; ++a) printf(" %a,%a", points[3 * a], points[3 * a + 1]);
  printf("\n");
}

// Aromaticity normalisation in place: the change count and the result.
void printAromNorm(const char *step, CtTable *ct) {
  int changes = 0;
  if (DB_CT_NORM_AROM_CNT(ct, &changes)) {
    printf("%s %d\n", step, changes);
    printKpx(step, ct);
  } else {
    printError(step);
  }
}

void printHits(const char *step, DbSrch2Hits *hits) {
  if (hits == nullptr) {
    printError(step);
    return;
  }
  printf("%s %d%s", step, hits->hitCount, hits->interrupted ? " interrupted" : "");
  for (int h = 0; h < hits->hitCount; ++h) {
    printf(" [");
    for (int p = 0; p < hits->patternAtomCount; ++p) {
      const DbSrch2AtomMap &map = hits->atomMaps[h][p];
      printf(p ? " " : "");
      for (int i = 0; i < map.count; ++i) printf("%s%d", i ? "," : "", map.atoms[i]);
    }
    printf(" |");
    for (int b = 0; b < hits->patternBondCount; ++b) printf(" %d", hits->bondMaps[h][b]);
    printf("]");
  }
  printf("\n");
  DB_SRCH2_FREE_HITS(hits);
}

struct Pattern {
  CtTable *ct = nullptr;
  DbSrch2Pattern *all = nullptr;
  DbSrch2Pattern *first = nullptr;
};

DbSrch2Pattern *openPattern(CtTable *ct, int maxHits) {
  DbSrch2SrchCtrl ctrl;
  memset(&ctrl, 0, sizeof(ctrl));
  ctrl.maxHits = maxHits;
  ctrl.compareCharges = 1;
  DbSrch2Pattern *pattern = nullptr;
  if (!DB_SRCH2_OPEN_PATTERN(ct, &ctrl, &pattern)) return nullptr;
  return pattern;
}

void dumpStructure(const std::string &text, const std::vector<Pattern> &patterns) {
  auto fresh = [&]() { return DB_IMPORT_KPX(text.c_str()); };
  CtTable *ct = fresh();
  if (ct == nullptr) {
    printError("read");
    return;
  }
  printf("atoms %d bonds %d\n", ct->atomCount, ct->bondCount);

  // Kekule form, then aromaticity normalisation of it.
  if (DB_CT_KEKULE(ct)) {
    printKpx("kekule", ct);
    printAromNorm("arom-of-kekule", ct);
  } else {
    printError("kekule");
  }
  DB_CT_DELETE_CT(ct);

  ct = fresh();
  printAromNorm("arom", ct);
  DB_CT_DELETE_CT(ct);

  ct = fresh();
  if (DB_CT_UTL_USE_KORVANE_SEMANTICS(ct)) printKpx("semantics", ct);
  else printError("semantics");
  DB_CT_DELETE_CT(ct);

  // Hydrogen counts, hydrogen stripping and the two layouts.
  ct = fresh();
  printf("hcount");
  for (int a = 1; a <= ct->atomCount; ++a)
    printf(" %d/%d/%d", DB_CT_UTL_GET_NUMBER_HYDROGENS(ct, a, 0), DB_CT_UTL_GET_NUMBER_HYDROGENS(ct, a, 1),
           DB_CT_UTL_GET_NUMBER_HYDROGENS(ct, a, 2));
  printf("\n");
  int *map = nullptr;
  CtTable *stripped = DB_CT_UTL_GET_STRIPPED_HYDROGEN(ct, 0, &map, 0);
  if (stripped == nullptr) {
    printError("strip");
  } else {
    printf("strip-map");
    for (int a = 0; map != nullptr && a < stripped->atomCount; ++a) printf(" %d", map[a]);
    printf("\n");
    printKpx("strip", stripped);
    printKpx("strip-source", ct);
    printLayout("xy", stripped);
    DB_CT_DELETE_CT(stripped);
  }
  DB_CT_DELETE_CT(ct);

  ct = fresh();
  printLayout("xy-h", ct);
  DB_CT_DELETE_CT(ct);

  // Formula, weights, MLOGP.
  ct = fresh();
  char *formula = nullptr;
  if (DB_CT_CHEM_FORMULA(ct, &formula)) printf("formula %s\n", formula != nullptr ? formula : "(null)");
  else printError("formula");
  double weight = 0.0;
  if (DB_CT_CHEM_WEIGHT(ct, &weight)) printf("chem-weight %a\n", weight);
  else printError("chem-weight");
  printf("mol-weight %a\n", DB_CT_GET_MOL_WEIGHT(ct));
  double mlogp = DB_CT_GET_MLOGP(ct);
  if (UTL_ERROR_IS_SET()) printError("mlogp");
  else printf("mlogp %a\n", mlogp);
  DB_CT_DELETE_CT(ct);

  // 2D search hit lists.
  ct = fresh();
  if (!DB_SRCH2_INIT_STRUCTURE(ct, 0)) {
    printError("search-init");
  } else {
    for (const Pattern &pattern : patterns) {
      printHits("hits", DB_SRCH2_SEARCH_PATTERN(pattern.all, ct, 1));
      printHits("first", DB_SRCH2_SEARCH_PATTERN(pattern.first, ct, 1));
    }
  }
  DB_CT_DELETE_CT(ct);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s patterns.kpx molecules.kpx\n", argv[0]);
    return 2;
  }
  if (!DB_CT_UTL_INIT_MARKUSH_DEFS()) UTL_ERROR_CLEAR();
  std::vector<Pattern> patterns;
  for (const std::string &text : readLines(argv[1])) {
    Pattern pattern;
    pattern.ct = DB_IMPORT_KPX(text.c_str());
    if (pattern.ct != nullptr) {
      pattern.all = openPattern(pattern.ct, 0);
      pattern.first = openPattern(pattern.ct, 1);
    }
    if (pattern.all == nullptr || pattern.first == nullptr) {
      fprintf(stderr, "pattern refused: %s\n", text.c_str());
      UTL_ERROR_DUMP(stderr);
      return 1;
    }
    patterns.push_back(pattern);
  }
  const std::vector<std::string> texts = readLines(argv[2]);
  int line = 0;
  for (const std::string &text : texts) {
    printf("== %d\n", ++line);
    dumpStructure(text, patterns);
    fflush(stdout);
  }
  for (Pattern &pattern : patterns) {
    DB_SRCH2_CLOSE_PATTERN(pattern.all);
    DB_SRCH2_CLOSE_PATTERN(pattern.first);
    DB_CT_DELETE_CT(pattern.ct);
  }
  const bool dumped = dumpScreens(texts, readLines(argv[1]), std::string(KPX_BENCH_SOURCE_DIR) + "/atom_pairs.def") &&
                      dumpSearch3d(texts);
  return dumped ? 0 : 1;
}
