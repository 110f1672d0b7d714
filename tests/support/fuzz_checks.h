// The properties the fuzz targets check, shared with the suite, which runs
// each target's seed texts through the same check. Each check returns an
// empty string when the property holds (or the text is refused), else what
// went wrong.
//
// Only forms written differently by design are normalised before comparing:
// - bracket terms are compared in sorted order, at every level (";", "|",
//   "&", nested brackets): the writer's term order is not normalised (allowed
//   by the format). A negated flag term in parentheses ("(!R)", "(!NAME)") is
//   compared as the flag written negated ("!R"): the writer puts a NOT over a
//   term in parentheses, and the reader stores a negated flag as the flag with
//   value 0, which is written "!R" (the same query);
// - wedges on CTs of fewer than three bonds need no normalising: both sides
//   compared are the writer's own output, so the form it picks is the same.
#ifndef KPX_TESTS_SUPPORT_FUZZ_CHECKS_H
#define KPX_TESTS_SUPPORT_FUZZ_CHECKS_H

#include <stdio.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "kpxchem.h"

namespace kpxfuzz {

// The text with each negated flag term in parentheses, "(!" identifier ")",
// written as the negated flag alone.
inline std::string foldedNegations(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t end = i + 2;
    if (text.compare(i, 2, "(!") == 0 && end < text.size() &&
        (std::isalpha(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_' ||
                                   text[end] == '.' || text[end] == '-'))
        ++end;
      if (end < text.size() && text[end] == ')') {
        out += text.substr(i + 1, end - i - 1);
        i = end + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// The position of the quote that closes the quoted value opening at `at`
// (a backslash escapes the next character), or the text's end: brackets and
// separators inside a value are its own characters.
inline size_t quoteEnd(const std::string &text, size_t at) {
  size_t i = at + 1;
  while (i < text.size() && text[i] != text[at]) i += text[i] == '\\' ? 2 : 1;
  return std::min(i, text.size());
}

inline bool isQuote(char c) { return c == '\'' || c == '"'; }

// The items of a list separated by `separator` outside brackets and quotes,
// sorted, each normalised by `inner`.
template <class Inner>
std::string sortedList(const std::string &list, char separator, Inner inner) {
  std::vector<std::string> items;
  int depth = 0;
  size_t from = 0;
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i < list.size() && isQuote(list[i])) {
      i = quoteEnd(list, i);
      if (i < list.size()) continue;
    }
    char c = i < list.size() ? list[i] : separator;
    if (c == '[' || c == '(') ++depth;
    if ((c == ']' || c == ')') && depth > 0) --depth;
    if (c == separator && (depth == 0 || i == list.size())) {
      items.push_back(inner(list.substr(from, i - from)));
      from = i + 1;
    }
  }
  std::sort(items.begin(), items.end());
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? std::string(1, separator) : "") + items[i];
  return out;
}

std::string sortedTerms(const std::string &text);
std::string sortedExpression(const std::string &expression);

// The text before an atom bracket's ":" holds static items only: tags, map
// numbers, cover, non-covering flag and declared orders ("1;#2;C=Y;!N;V=2,1").
inline bool staticItems(const std::string &prefix) {
  size_t from = 0;
  for (;;) {
    size_t end = prefix.find(';', from);
    std::string item = prefix.substr(from, end == std::string::npos ? std::string::npos : end - from);
    auto digitsOrCommas = [](const std::string &t, size_t at) {
      return at < t.size() && t.find_first_not_of("0123456789,", at) == std::string::npos;
    };
    bool ok = digitsOrCommas(item, 0) || (item[0] == '#' && digitsOrCommas(item, 1)) || item == "N" || item == "!N" ||
              (item.size() == 3 && item.compare(0, 2, "C=") == 0) ||
              (item.compare(0, 2, "V=") == 0 && digitsOrCommas(item, 2));
    if (!ok) return false;
    if (end == std::string::npos) return true;
    from = end + 1;
  }
}

// One bracket's inside: leading static items ("C=Y:", "V=2,1:") kept in front,
// then the ";" terms, the "|" alternatives of each and the "&" operands of
// those sorted. A ":" before the terms with no items goes: the writer puts it
// there only when the term that comes first would read as a static item.
inline std::string sortedBracket(std::string inside) {
  std::string cover;
  size_t colon = inside.find(':');
  if (colon == 0) {
    inside.erase(0, 1);
  } else if (colon != std::string::npos && staticItems(inside.substr(0, colon))) {
    cover = inside.substr(0, colon + 1);
    inside.erase(0, colon + 1);
  }
  return cover + sortedExpression(inside);
}

// Terms joined by ";", "|" and "&", each list sorted; a term in parentheses
// ("(a|b)", "!(a&b)") has its inside sorted the same way.
inline std::string sortedExpression(const std::string &expression) {
  auto operand = [](const std::string &item) {
    size_t open = item.find_first_not_of('!');
    if (open != std::string::npos && item.size() > open + 1 && item[open] == '(' && item.back() == ')')
      return item.substr(0, open + 1) + sortedExpression(item.substr(open + 1, item.size() - open - 2)) + ")";
    return sortedTerms(item);
  };
  auto alternative = [&](const std::string &item) { return sortedList(item, '&', operand); };
  auto term = [&](const std::string &item) { return sortedList(item, '|', alternative); };
  return sortedList(expression, ';', term);
}

// The text with the terms of each bracket (nested ones included) in sorted
// order.
inline std::string sortedTerms(const std::string &text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, 2, "{@") == 0) {  // a namespace name may hold "["
      size_t close = text.find('}', at);
      if (close == std::string::npos) return out + text.substr(at);
      out += text.substr(at, close + 1 - at);
      at = close + 1;
      continue;
    }
    if (isQuote(text[at])) {  // a quoted attribute value may hold "["
      size_t close = std::min(quoteEnd(text, at) + 1, text.size());
      out += text.substr(at, close - at);
      at = close;
      continue;
    }
    if (text[at] != '[') {
      out += text[at++];
      continue;
    }
    int depth = 0;
    size_t close = at;
    for (; close < text.size(); ++close) {
      if (isQuote(text[close])) close = quoteEnd(text, close);
      if (close == text.size()) break;
      if (text[close] == '[') ++depth;
      if (text[close] == ']' && --depth == 0) break;
    }
    if (close == text.size()) return out + text.substr(at);
    out += "[" + sortedBracket(text.substr(at + 1, close - at - 1)) + "]";
    at = close + 1;
  }
  return out;
}

// Takes the writer's text and frees it; "" for nullptr (error cleared).
inline std::string taken(char *text) {
  std::string copy = text ? text : "";
  if (!text) UTL_ERROR_CLEAR();
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  return copy;
}

// A failed ranking of a CIP order at a bond of a query type ("~", ":=") the
// ranking cannot order: no type it knows, or several.
inline bool failedAtQueryBond() {
  if (!UTL_ERROR_IS("INVALID_BOND_TYPE") && !UTL_ERROR_IS("NON_SIMPLE")) return false;
  for (int i = 0; i < UTL_ERROR_GET_TRACE_COUNT(); ++i)
    if (std::string(UTL_ERROR_GET_TRACE(i)) == "dbCtChiralCipAddLevel") return true;
  return false;
}

// canonical: number the CT canonically before writing. `atQueryBond` tells
// whether a failure was failedAtQueryBond() before the error is cleared.
inline std::string written(CtTable *ct, bool canonical, bool *atQueryBond = nullptr) {
  char *text = !canonical || DB_CT_UNIQ(ct) ? DB_CT_KPX_GENERATE(ct) : nullptr;
  if (!text && atQueryBond) *atQueryBond = failedAtQueryBond();
  return taken(text);
}

// Module state that lives for the process (Markush definitions, writer
// buffers, the aromatic ring patterns) is made before a target counts blocks.
// The last text: a stereo value the writer drops as invalid, whose first
// removal makes state too.
inline bool warmUp() {
  for (const char *text : {"C[1]:C:C:C:C:C:@1", "NC[s=R](F)Cl<name=a>CHet", "C[S=dR]C"}) {
    CtTable *ct = DB_IMPORT_KPX(text);
    if (ct != nullptr) {
      DB_CT_RINGS_FindAromaticRings(ct);
      DB_CT_UNIQ(ct);
      UTL_DMEM_FREE(DB_CT_KPX_GENERATE(ct), __FILE__, __LINE__);
    }
    DB_CT_DELETE_CT(ct);
    UTL_ERROR_CLEAR();
  }
  return true;
}

// Any text the reader accepts is written, read again and written again to
// the same text (canonical: with canonical numbering before each writing).
inline std::string writingFault(const std::string &text, bool canonical) {
  CtTable *ct = DB_IMPORT_KPX(text.c_str());
  if (!ct) {
    UTL_ERROR_CLEAR();
    return "";
  }
  const bool noAtoms = DB_CT_CT_GET_ATOM_COUNT(ct) == 0;
  bool atQueryBond = false;
  std::string first = written(ct, canonical, &atQueryBond);
  DB_CT_DELETE_CT(ct);
  // A CT without atoms may have no text; when it has one, that reads back.
  if (first.empty() && noAtoms) return "";
  // An R/S or D/L value whose CIP order is read across a bond of a query
  // type has no N/I form: the ranking fails and the writing with it, a
  // refusal like the reader's.
  if (first.empty() && atQueryBond) return "";
  std::string fault;
  if (first.empty()) {
    fault = "accepted text not written";
  } else {
    CtTable *back = DB_IMPORT_KPX(first.c_str());
    if (!back) {
      UTL_ERROR_CLEAR();
      fault = "written text refused: " + first;
    } else {
      std::string second = written(back, canonical);
      DB_CT_DELETE_CT(back);
      if (sortedTerms(foldedNegations(second)) != sortedTerms(foldedNegations(first)))
        fault = "written " + first + " then " + second;
    }
  }
  return fault;
}

// Plain structures only: elements, hydrogen counts, charges and ring labels
// in brackets, bonds, branches, ring closures (no query terms, Markush or R
// groups, which a structure atom need not satisfy).
inline bool plainStructure(const std::string &text) {
  bool inBracket = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '[' || c == ']') {
      inBracket = c == '[';
    } else if (inBracket) {
      if (!std::isdigit(static_cast<unsigned char>(c)) && c != '+' && c != '-') return false;
    } else if (c == 'l' || c == 'r') {
      if (i == 0 || text[i - 1] != (c == 'l' ? 'C' : 'B')) return false;
    } else if (std::string("CNOSPFIBH()=#:.@0123456789+-").find(c) == std::string::npos) {
      return false;
    }
  }
  return true;
}

// A fuzzed pattern searched over the given molecules never crashes, and a
// plain structure searched for itself finds itself.
inline std::string searchFault(const std::string &text, CtTable *const *molecules, int count) {
  CtTable *pattern = DB_IMPORT_KPX(text.c_str());
  if (!pattern) {
    UTL_ERROR_CLEAR();
    return "";
  }
  DbSrch2SrchCtrl ctrl = {};
  ctrl.maxHits = 1;
  for (int i = 0; i < count; ++i) {
    DB_SRCH2_FREE_HITS(DB_SRCH2_SEARCH(pattern, molecules[i], &ctrl));
    UTL_ERROR_CLEAR();
  }
  std::string fault;
  CtTable *structure = plainStructure(text) ? DB_IMPORT_KPX(text.c_str()) : nullptr;
  if (structure && DB_SRCH2_INIT_STRUCTURE(structure, 0)) {
    DbSrch2Hits *hits = DB_SRCH2_SEARCH(pattern, structure, &ctrl);
    if (DB_SRCH2_GET_HIT_COUNT(hits) < 1 && !UTL_ERROR_IS_SET()) fault = "structure does not hit itself";
    DB_SRCH2_FREE_HITS(hits);
  }
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(structure);
  DB_CT_DELETE_CT(pattern);
  return fault;
}

// Tracked blocks in use, with the chirality conversion's ranking context
// released first: it lives for the process and grows with the largest CT
// converted, which is no leak.
inline long liveBlocks() {
  DB_CT_UTL_FREE_CIP();
  return UTL_DMEM_LIVE_BLOCKS();
}

// The end of one fuzz run: a fault is printed with its input and stops the
// fuzzer, and so do tracked blocks left behind since liveBlocks() was read.
inline void stopOnFault(const char *target, const std::string &text, const std::string &fault, long blocksBefore) {
  if (!fault.empty()) {
    fprintf(stdout, "%s: %s: %s\n", target, text.c_str(), fault.c_str());
    fflush(stdout);
    __builtin_trap();
  }
  if (liveBlocks() != blocksBefore) __builtin_trap();
}

}  // namespace kpxfuzz

#endif
