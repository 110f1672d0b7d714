// Reagent texts: the import rewrite (attachment atoms A1..A8 as R atoms,
// the weight key "MW" as "MOLW"), the normalisation of a text's CT
// attribute block, and the replacement of R atoms by the open-valence
// attribute "V=".
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cct_gen_internal.h"
#include "kpxchem/notation.h"
#include "kpxchem/perception/ct_arom.h"
#include "rarozoduz_cxx.h"

namespace {

// Rewrites A1..A8 into R1..R8 where they stand as atoms: outside quotes,
// atom brackets (which hold no R atom) and CT attribute blocks. With weightKey, the
// first attribute key "MW" becomes "MOLW".
std::string rewriteForImport(const char *text, bool weightKey) {
  // Single pass over the text with four pieces of state: the open quote, whether a CT block is
  // open, whether a key may start here, and the depth of atom brackets. With weightKey set,
  // C(A1)[A2]<MW=5> becomes C(R1)[A2]<MOLW=5>.
  std::string out;
  char quote = 0;
  bool inBlock = false, keyStart = false, weightDone = !weightKey;
  int brackets = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    const char c = *p;
    // A quote ends only at the character that opened it, so an apostrophe inside a double-quoted
    // value does not close the value early.
    if (quote != 0) {
      if (c == quote) quote = 0;
      out += c;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      keyStart = false;
      out += c;
      continue;
    }
    if (inBlock) {
      // The tests run left to right and stop at the terminating NUL, so p[2] is read only after
      // p[1] proved to be 'W'. Stepping by one here plus the loop's own step skips "MW" and leaves
      // '=' as the next character.
      if (keyStart && !weightDone && c == 'M' && p[1] == 'W' && p[2] == '=') {
        out += "MOLW";
        p += 1;
        weightDone = true;
        keyStart = false;
        continue;
      }
      if (c == '>') inBlock = false;
      // Blanks after '<' or ';' keep the key position open, so "; MW=" still matches; other
      // characters end it, so "XMW=" does not.
      keyStart = c == ';' || (keyStart && (c == ' ' || c == '\t'));
      out += c;
      continue;
    }
    if (c == '[') brackets++;
    // A stray ']' must not take the depth below zero, or the tests for depth 0 would fail for the
    // rest of the text.
    if (c == ']' && brackets > 0) brackets--;
    if (c == '<' && brackets == 0) {
      inBlock = keyStart = true;
      out += c;
      continue;
    }
    if (c == 'A' && p[1] >= '1' && p[1] <= '8' && brackets == 0) {
      out += 'R';
      out += *++p;
      continue;
    }
    out += c;
  }
  return out;
}

// message and markedText are handed on only when reportErrors is false; the other importer has no
// place for them. Either importer sees the rewritten copy, not the caller's text.
CtTable *importRewritten(const char *text, bool weightKey, char **message, char **markedText, bool reportErrors) {
  std::string copy = rewriteForImport(text, weightKey);
  CtTable *ct = reportErrors ? DB_IMPORT_KPX(copy.c_str()) : DB_IMPORT_KPX_WERR(copy.c_str(), message, markedText);
  // The copy is freed here, between the push and the pop of the error state, rather than at scope
  // exit after the import's error may have been set.
  UTL_ERROR_PUSH();
  copy.clear();
  copy.shrink_to_fit();
  UTL_ERROR_POP();
  return ct;
}

// The position of the CT attribute block: the first "<" outside double
// quotes, or npos.
size_t blockStart(const std::string &text) {
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == '<' && !quoted) return i;
  }
  return std::string::npos;
}

}  // namespace

// Without a block the text comes back unchanged; without keepAttrs everything from the '<' on is
// dropped. Otherwise bare values get double quotes and empty ones lose their '=': C<A=1;B=;D="x">
// becomes C<A="1";B;D="x">.
std::string cctFixKpx(const std::string &text, bool keepAttrs) {
  const size_t start = blockStart(text);
  if (start == std::string::npos) return text;
  if (!keepAttrs) return text.substr(0, start);
  std::string out = text.substr(0, start);
  bool quoted = false, opened = false;
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '"') {
      quoted = !quoted;
      out += c;
      continue;
    }
    // The closing quote goes in ahead of the ';' or '>', which then falls through to the plain
    // append below.
    if (!quoted && opened && (c == ';' || c == '>')) {
      out += '"';
      opened = false;
    }
    // Only the first '=' of a bare value opens a quote. Later ones are copied as text, so A=b=c
    // gives A="b=c".
    if (c == '=' && !quoted && !opened) {
      if (next == '"') {
        out += c;
      } else if (next == ';' || next == '>') {
        // "name=" with nothing after it is the flag "name".
      } else {
        out += "=\"";
        opened = true;
      }
      continue;
    }
    out += c;
  }
  return out;
}

namespace {

// Appends one attribute to a written text: into its block when it ends
// with one, else in a block of its own.
void appendAttribute(std::string *text, const std::string &attribute) {
  // The final '>' is turned into the separator: C<A> with V=1 gives C<A;V=1>, while a plain C
  // gives C<V=1>.
  if (text->size() > 1 && text->back() == '>') {
    text->back() = ';';
    *text += attribute + ">";
  } else {
    *text += "<" + attribute + ">";
  }
}

// One record for each R atom that has exactly one neighbour. The index bases differ between the
// fields; newNumber is the neighbour's 1-based position in the copy without R atoms and stays 0
// until that copy exists.
struct OpenValence {
  int number;     // the R number
  int atom;       // 1-based R atom
  int neighbour;  // 0-based, -1 none
  int newNumber;
};

void reportValence(const char *text) { fprintf(stderr, "%s: %s\n", "DB_CT_CCT_RTOV", text); }

// Returns new text, or nullptr with *status telling why: 0 means the table has no R atoms and
// needs no conversion, while an untouched *status means failure, so callers must preset it to -1.
// The table passed in is changed on the way, as extendedConnectivity is overwritten.
char *openValenceText(CtTable *ct, bool keepAttrs, int *status) {
  int rAtoms = 0, others = 0;
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom &atom = ct->atoms[a];
    if (atom.atomClass == CtAtomRGroup) {
      rAtoms++;
    } else {
      others++;
      atom.extendedConnectivity = 0;
    }
  }
  // A table that is empty or made of R atoms alone leaves nothing to write, so it counts as a
  // failure and *status is not set to 0.
  if (rAtoms == 0 || others == 0) {
    if (others > 0) *status = 0;
    return nullptr;
  }
  // Ordering comes before the loop below because keep and valences record atoms by position.
  if (!DB_CT_UTL_KPX_ORDER_ATOMS(ct)) return nullptr;
  std::vector<int> keep;
  std::vector<OpenValence> valences;
  bool unconnected = false, multiple = false;
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom &atom = ct->atoms[a];
    if (atom.atomClass != CtAtomRGroup) {
      keep.push_back(a + 1);
      continue;
    }
    // Both faults are gathered over the whole table first, so each message is printed at most once
    // however many R atoms have it.
    if (atom.neighbourCount == 0) unconnected = true;
    if (atom.neighbourCount > 1) multiple = true;
    if (atom.neighbourCount != 1) continue;
    const int neighbour = atom.neighbours[0].neighbour;
    valences.push_back({atom.classValue.number, a + 1, neighbour, 0});
    ct->atoms[neighbour].extendedConnectivity = atom.classValue.number;
  }
  if (unconnected) reportValence("Open valence not connected.");
  if (multiple) reportValence("Open valence connected two or more times.");
  if (unconnected || multiple) return nullptr;
  // Sorting by R number fixes the order of the "V=" list and also puts equal numbers side by side,
  // which the duplicate check relies on.
  std::stable_sort(valences.begin(), valences.end(),
                   [](const OpenValence &x, const OpenValence &y) { return x.number < y.number; });
  for (size_t i = 1; i < valences.size(); ++i)
    if (valences[i].number == valences[i - 1].number) {
      reportValence("Duplicate open valence # found.  Ex. V2 and V2");
      return nullptr;
    }
  int *map = nullptr;
  CkpxCtHolder copy(
      DB_CT_UTL_COPY_CT(ct, (int)keep.size(), keep.data(), &map, keepAttrs ? DB_CT_UTL_COPY_NAMED_ATTRS : 0));
  if (copy == nullptr) return nullptr;
  // map gives the original 0-based index for each copied atom, so this searches for the
  // neighbour's new place and stores it 1-based.
  for (OpenValence &v : valences)
    for (int i = 0; i < copy->atomCount; ++i)
      if (map[i] == v.neighbour) {
        v.newNumber = i + 1;
        break;
      }
  std::string text = ckpxTakeText(DB_CT_KPX_GENERATE(copy.get()));
  if (text.empty()) return nullptr;
  copy.reset();
  std::string attribute = "V=";
  // Only the order of the R numbers survives in the text, not the numbers themselves. With R1 on
  // copied atom 3 and R2 on copied atom 1 the result is "V=3,1", and R5 in place of R2 would give
  // the same.
  for (size_t i = 0; i < valences.size(); ++i) attribute += (i > 0 ? "," : "") + std::to_string(valences[i].newNumber);
  appendAttribute(&text, attribute);
  *status = 0;
  return ckpxHeapText(text);
}

}  // namespace

// Rewrites the weight key as well, whereas DB_CT_CCT_IMPORT_KPX_WERR leaves "MW" as it stands.
CtTable *cctImportKpx(const char *text) { return importRewritten(text, true, nullptr, nullptr, true); }

char *cctConvertReagent(const char *text, bool keepAttrs, bool aromatize, int reagentIndex) {
  std::string fixed = cctFixKpx(text, keepAttrs);
  CkpxCtHolder ct(cctImportKpx(fixed.c_str()));
  if (ct == nullptr) return nullptr;
  if (aromatize) {
    DB_CT_NORM_AROM(ct.get());
    // Errors left by the aromatisation are dropped, so they neither stop the conversion nor appear
    // as its cause of failure.
    UTL_ERROR_CLEAR();
  }
  int status = -1;
  // Status 0 with no text means there was no R atom, and the table is then written out as it is.
  // Any other nullptr is a failure and is returned as such.
  char *out = openValenceText(ct.get(), keepAttrs, &status);
  if (out == nullptr && status == 0)
    out = keepAttrs ? DB_CT_KPX_GENERATE(ct.get()) : DB_CT_KPX_GENERATE_NOATTR(ct.get(), nullptr);
  ct.reset();
  // Index 0 means no tag. Otherwise CS_IDX joins the block that already holds "V=", as in
  // <V=1;CS_IDX=7>.
  if (reagentIndex == 0 || out == nullptr) return out;
  std::string tagged = ckpxTakeText(out);
  appendAttribute(&tagged, "CS_IDX=" + std::to_string(reagentIndex));
  return ckpxHeapText(tagged);
}

extern "C" {

KPX_API CtTable *DB_CT_CCT_IMPORT_KPX(const char *text) {
  if (text == nullptr) return nullptr;
  // The strings built inside can throw when memory runs out, and that must not pass through a C
  // interface, hence the guard with nullptr as its fallback value.
  return utlGuardAlloc("DB_CT_CCT_IMPORT_KPX", nullptr, [&] {
    CtTable *ct = cctImportKpx(text);
    if (ct == nullptr && UTL_ERROR_IS_SET()) UTL_ERROR_ADD_TRACE("DB_CT_CCT_IMPORT_KPX");
    return ct;
  });
}

KPX_API CtTable *DB_CT_CCT_IMPORT_KPX_WERR(const char *text, char **message, char **markedText) {
  if (text == nullptr) return nullptr;
  return utlGuardAlloc("DB_CT_CCT_IMPORT_KPX_WERR", nullptr, [&] {
    CtTable *ct = importRewritten(text, false, message, markedText, false);
    if (ct == nullptr && UTL_ERROR_IS_SET()) UTL_ERROR_ADD_TRACE("DB_CT_CCT_IMPORT_KPX_WERR");
    return ct;
  });
}

KPX_API char *DB_CT_CCT_FIX_KPX(const char *text, int keepAttrs) {
  if (text == nullptr) return nullptr;
  return utlGuardAlloc("DB_CT_CCT_FIX_KPX", nullptr, [&] {
    char *out = ckpxHeapText(cctFixKpx(text, keepAttrs != 0));
    if (out == nullptr) UTL_ERROR_ADD_TRACE("DB_CT_CCT_FIX_KPX");
    return out;
  });
}

KPX_API char *DB_CT_CCT_RTOV(CtTable *ct, int keepAttrs, int *status) {
  int ignored = 0;
  if (status == nullptr) status = &ignored;
  *status = -1;
  if (ct == nullptr) return nullptr;
  return utlGuardAllocElse(
      "DB_CT_CCT_RTOV",
      [&] {
        char *text = openValenceText(ct, keepAttrs != 0, status);
        if (text == nullptr && UTL_ERROR_IS_SET()) UTL_ERROR_ADD_TRACE("DB_CT_CCT_RTOV");
        return text;
      },
      [&]() -> char * {
        *status = -1;
        // The reset matters because openValenceText sets 0 before it builds the returned text; a
        // nullptr with status 0 would read as "no R atoms".
        return nullptr;
      });
}

KPX_API char *DB_CT_CCT_CONVERT_RTOV(const char *text, int keepAttrs, int aromatize, int reagentIndex) {
  if (text == nullptr) return nullptr;
  return utlGuardAlloc("DB_CT_CCT_CONVERT_RTOV", nullptr, [&] {
    char *out = cctConvertReagent(text, keepAttrs != 0, aromatize != 0, reagentIndex);
    if (out == nullptr && UTL_ERROR_IS_SET()) UTL_ERROR_ADD_TRACE("DB_CT_CCT_CONVERT_RTOV");
    return out;
  });
}

}  // extern "C"
