// The formula language's parser (hand-written, one look-ahead token over the
// scanner of srch_mf_scan.cpp), the query record, and formula matching.
#include <stdlib.h>
#include <string.h>

#include "kpxchem/perception.h"
#include "kpxchem/search2d.h"
#include "rarozoduz.h"

extern "C" {
// Parses formula text into a sorted list of element terms with count limits, and compares such
// lists. parseText makes a record, parks it in queryStack and runs the parser, whose push
// functions add terms to it; the finished record then leaves the global and belongs to the caller.
// Matching parses the target formula in the same way and compares the two records. The parser, its
// look-ahead token and the scanner input are global state, so one parse must finish before another
// begins.
DbSrchFormulaQuery *queryStack = nullptr;
// Look-ahead token: -2 if none is held, -1 for a failed scan, 0 at the end of the text, otherwise
// a token.
int MFQUERYchar = -2;
int MFQUERYnerrs = 0;
}

namespace {

const int kTermStep = 20;
const int kNoToken = -2;

#define MF_CALLOC(count, size) UTL_DMEM_CALLOC((count), (size), __FILE__, __LINE__)
#define MF_FREE(block) UTL_DMEM_FREE((block), __FILE__, __LINE__)

// Returns a record with room for kTermStep terms, or null with nothing left allocated.
DbSrchFormulaQuery *newQuery(int mode) {
  DbSrchFormulaQuery *query = (DbSrchFormulaQuery *)MF_CALLOC(1, sizeof(DbSrchFormulaQuery));
  if (query == nullptr) return nullptr;
  query->terms = (DbSrchFormulaTerm *)MF_CALLOC(kTermStep, sizeof(DbSrchFormulaTerm));
  if (query->terms == nullptr) {
    MF_FREE(query);
    return nullptr;
  }
  query->mode = mode;
  query->termCapacity = kTermStep;
  return query;
}

int pushTerm(const char *symbol, const char *second, int minimum, int maximum) {
  // A push outside parseText finds no record and starts one of mode 0, which stays in queryStack.
  if (queryStack == nullptr && (queryStack = newQuery(0)) == nullptr) return 0;
  DbSrchFormulaQuery *query = queryStack;
  // Room grows in steps of 20: the 21st term raises the capacity from 20 to 40.
  if (query->termCount == query->termCapacity) {
    DbSrchFormulaTerm *grown =
        (DbSrchFormulaTerm *)UTL_DMEM_RECALLOC(query->terms, sizeof(DbSrchFormulaTerm) * (size_t)query->termCapacity,
                                               sizeof(DbSrchFormulaTerm) * kTermStep, __FILE__, __LINE__);
    if (grown == nullptr) return 0;
    query->terms = grown;
    query->termCapacity += kTermStep;
  }
  DbSrchFormulaTerm *term = &query->terms[query->termCount];
  term->symbol = UTL_DSTR_SAVE(symbol, __FILE__, __LINE__);
  term->second = term->symbol != nullptr ? UTL_DSTR_SAVE(second, __FILE__, __LINE__) : nullptr;
  // This one test covers both copies, as second is null whenever symbol is. The term is not
  // counted yet, so freeing the record will not touch its strings.
  if (term->second == nullptr) {
    MF_FREE(term->symbol);
    term->symbol = nullptr;
    return 0;
  }
  term->minimum = minimum;
  term->maximum = maximum;
  ++query->termCount;
  return 1;
}

// ---- Parser -----------------------------------------------------------------
// text := item+ ; item := ELEMENT NUMBER | ELEMENT "(" NUMBER "-" NUMBER ")"
//                       | ELEMENT | COUNTER WORD ELEMENT
// Results: 0 accepted, 1 syntax error, 2 no memory (also a scan that failed).

bool carriesText(int token) { return token == MFQUERY_ELEMENT || token == MFQUERY_WORD || token == MFQUERY_COUNTER; }

// Scans only if no token is held, so repeated calls see the same token and it is consumed by take
// alone.
int peek() {
  if (MFQUERYchar == kNoToken) MFQUERYchar = MFQUERYlex();
  return MFQUERYchar;
}

// Takes the look-ahead token; its text now belongs to the caller.
MFQUERYSTYPE take() {
  MFQUERYSTYPE value = MFQUERYlval;
  // Clearing the pointer keeps one owner for the text; call peek first, so that the value belongs
  // to a token that was read.
  MFQUERYlval.text = nullptr;
  MFQUERYchar = kNoToken;
  return value;
}

// Releases the text of a token that was seen but not taken, such as an element found where a
// closing bracket was expected.
void dropLookahead() {
  if (carriesText(MFQUERYchar)) {
    MF_FREE(MFQUERYlval.text);
    MFQUERYlval.text = nullptr;
  }
  MFQUERYchar = kNoToken;
}

int syntaxError() {
  // A failed scan shows up as an unexpected token too, so it is told apart here and reported as 2
  // instead of a syntax error.
  if (peek() == -1) return 2;
  MFQUERYerror("syntax error");
  ++MFQUERYnerrs;
  return 1;
}

// Takes a token of the kind asked for into *value.
int expect(int token, MFQUERYSTYPE *value) {
  // On a mismatch the token stays unread and *value is not set, so callers must check the status
  // before using it.
  if (peek() != token) return syntaxError();
  MFQUERYSTYPE taken = take();
  if (value != nullptr) *value = taken;
  else if (carriesText(token)) MF_FREE(taken.text);
  return 0;
}

int elementItem() {
  char *symbol = take().text;
  // A maximum of -1 means an exact count. C alone gives 1 and -1, C5 gives 5 and -1, C(2-4) gives
  // 2 and 4.
  int minimum = 1, maximum = -1, status = 0;
  if (peek() == MFQUERY_NUMBER) {
    minimum = take().number;
  } else if (peek() == '(') {
    take();
    MFQUERYSTYPE low, high;
    // The status checks stop at the first token that does not fit, so low and high are read only
    // after the whole bracket was accepted.
    if ((status = expect(MFQUERY_NUMBER, &low)) == 0 && (status = expect('-', nullptr)) == 0 &&
        (status = expect(MFQUERY_NUMBER, &high)) == 0 && (status = expect(')', nullptr)) == 0) {
      minimum = low.number;
      maximum = high.number;
    }
  }
  if (status == 0 && !MFQuery_AtomPush(symbol, minimum, maximum)) status = 2;
  // The push stores its own copy, so the symbol is freed here on success and failure alike.
  MF_FREE(symbol);
  return status;
}

int counterItem() {
  // The counter's own text is not kept; the label and the element after it make the term.
  MF_FREE(take().text);
  MFQUERYSTYPE label, element;
  int status = expect(MFQUERY_WORD, &label);
  if (status != 0) return status;
  status = expect(MFQUERY_ELEMENT, &element);
  if (status == 0) {
    if (!MFQuery_LabelPush(element.text, label.text)) status = 2;
    MF_FREE(element.text);
  }
  // Reached also if the element is missing, as the label has been taken by then.
  MF_FREE(label.text);
  return status;
}

// The body runs before the test, so at least one item is required and an empty text is a syntax
// error. An item that fails ends the parse at once.
int parseItems() {
  MFQUERYnerrs = 0;
  do {
    int status;
    switch (peek()) {
      case MFQUERY_ELEMENT: status = elementItem(); break;
      case MFQUERY_COUNTER: status = counterItem(); break;
      default: status = syntaxError(); break;
    }
    if (status != 0) return status;
  } while (peek() > 0);
  return peek() < 0 ? 2 : 0;
}

// Orders terms by symbol, which lets mode 0 compare two records position by position.
int compareTerms(const void *a, const void *b) {
  return strcmp(((const DbSrchFormulaTerm *)a)->symbol, ((const DbSrchFormulaTerm *)b)->symbol);
}

// One parse of text into a new record of the mode: 0, 1 syntax error, 2 no memory.
int parseText(int mode, const char *text, DbSrchFormulaQuery **out) {
  *out = nullptr;
  DbSrchFormulaQuery *query = newQuery(mode);
  if (query == nullptr) return 2;
  // The push functions reach the record through this global, so it must be set before parsing
  // starts.
  queryStack = query;
  mfqueryinput = mfqueryinputptr = (char *)text;
  mfqueryinputlim = (char *)text + strlen(text);
  MFQUERYlex_destroy();  // what an earlier parse left is not read again
  MFQUERYchar = kNoToken;
  int status = MFQUERYparse();
  // Must come before the next parse resets MFQUERYchar, or the text of an unread token would be
  // lost.
  dropLookahead();
  MFQUERYlex_destroy();
  // The text belongs to the caller, so the scanner must not keep pointers into it.
  mfqueryinput = mfqueryinputptr = mfqueryinputlim = nullptr;
  query = queryStack;
  queryStack = nullptr;
  if (status != 0) {
    // The record may already hold terms read before the error; they go with it.
    DB_SRCH_FORMULA_FREEQUERY(query);
    return status;
  }
  if (query->termCount > 1) qsort(query->terms, (size_t)query->termCount, sizeof(DbSrchFormulaTerm), compareTerms);
  *out = query;
  return 0;
}

// ---- Matching -----------------------------------------------------------------

// x is contained in y: y holds x at some position, and a one-letter x is not
// followed there by a lower-case letter (C is in C and CCl, not in Cl).
bool contained(const char *x, const char *y) {
  size_t length = strlen(x);
  // strstr finds an empty string everywhere, so it is ruled out first.
  if (length == 0) return false;
  // A rejected position does not end the search: for C in ClC the match at 0 is followed by l, and
  // the one at 2 succeeds.
  for (const char *at = strstr(y, x); at != nullptr; at = strstr(at + 1, x)) {
    if (length > 1 || !(at[1] >= 'a' && at[1] <= 'z')) return true;
  }
  return false;
}

bool countFits(const DbSrchFormulaTerm &want, int count) {
  return want.maximum == -1 ? count == want.minimum : count >= want.minimum && count <= want.maximum;
}

bool matches(const DbSrchFormulaQuery *query, const DbSrchFormulaQuery *formula) {
  // Mode 0 compares whole formulas: equal number of terms, then equal symbols and counts in sorted
  // order. The other modes share the test below, where elements the query does not name are
  // ignored.
  if (query->mode == 0) {
    if (query->termCount != formula->termCount) return false;
    for (int i = 0; i < query->termCount; ++i) {
      const DbSrchFormulaTerm &q = query->terms[i], &f = formula->terms[i];
      if (strncmp(q.symbol, f.symbol, 2) != 0 || q.minimum != f.minimum) return false;
    }
    return true;
  }
  if (query->termCount == 0) return true;
  if (formula->termCount == 0) return false;
  for (int i = 0; i < query->termCount; ++i) {
    const DbSrchFormulaTerm &q = query->terms[i];
    const DbSrchFormulaTerm *found = nullptr;
    // The formula's symbol is looked for inside the query's symbol, and the first hit in sorted
    // order supplies the count. In these modes C(2-4) matches C3H8, as 3 lies within 2 to 4 and H
    // is not asked for.
    for (int j = 0; j < formula->termCount && found == nullptr; ++j)
      if (contained(formula->terms[j].symbol, q.symbol)) found = &formula->terms[j];
    if (found == nullptr || !countFits(q, found->minimum)) return false;
  }
  return true;
}

// dbSrchFormulaMatch: 1 and *result, or 0 when the formula text does not read.
int dbSrchFormulaMatch(const DbSrchFormulaQuery *query, const char *formula, int *result) {
  DbSrchFormulaQuery *terms = nullptr;
  if (formula[strspn(formula, " \t\r\n")] == '\0') {
    // A CT without atoms writes the empty formula: no terms.
    if ((terms = newQuery(0)) == nullptr) return 0;
  } else if (parseText(0, formula, &terms) != 0) {
    return 0;
  }
  *result = matches(query, terms) ? 1 : 0;
  DB_SRCH_FORMULA_FREEQUERY(terms);
  return 1;
}

// Adds up the minima, so a range counts with its lower end: C2H6O gives 3 and C(2-4)H6 gives 2.
int nonHydrogenTotal(const DbSrchFormulaQuery *query) {
  int total = 0;
  for (int i = 0; i < query->termCount; ++i)
    if (strcmp(query->terms[i].symbol, "H") != 0) total += query->terms[i].minimum;
  return total;
}

int *newCounts(const DbSrchFormulaQuery *list, int start) {
  // An empty list still gets one element, so a null result can only mean that the allocation
  // failed.
  int *counts = (int *)MF_CALLOC((size_t)(list->termCount > 0 ? list->termCount : 1), sizeof(int));
  if (counts != nullptr)
    for (int j = 0; j < list->termCount; ++j) counts[j] = start;
  return counts;
}

}  // namespace

extern "C" {

// Stays silent: a syntax error reaches the caller through the parser's result and MFQUERYnerrs.
KPX_API int MFQUERYerror(const char *message) {
  (void)message;
  return 0;
}

KPX_API int MFQUERYparse(void) { return parseItems(); }

KPX_API int MFQuery_AtomPush(const char *symbol, int minimum, int maximum) {
  if (symbol == nullptr) return 0;
  return pushTerm(symbol, symbol, minimum, maximum);
}

KPX_API int MFQuery_LabelPush(const char *symbol, const char *label) {
  if (symbol == nullptr || label == nullptr) return 0;
  return pushTerm(symbol, label, 0, 0);
}

// Accepts modes 0 to 2. On failure *query is null if the pointer was given; on success the caller
// owns the record and releases it with DB_SRCH_FORMULA_FREEQUERY.
KPX_API int DB_SRCH_FORMULA_PARSEQUERY(int mode, const char *text, DbSrchFormulaQuery **query) {
  if (query != nullptr) *query = nullptr;
  DbSrchFormulaQuery *parsed = nullptr;
  if (mode < 0 || mode > 2 || text == nullptr || query == nullptr || parseText(mode, text, &parsed) != 0) {
    UTL_ERROR_ADD_TRACE("DB_SRCH_FORMULA_PARSEQUERY");
    return 0;
  }
  *query = parsed;
  return 1;
}

// Accepts null. It frees the strings of counted terms, which is why pushTerm raises termCount
// last.
KPX_API void DB_SRCH_FORMULA_FREEQUERY(DbSrchFormulaQuery *query) {
  if (query == nullptr) return;
  for (int i = 0; i < query->termCount; ++i) {
    MF_FREE(query->terms[i].symbol);
    MF_FREE(query->terms[i].second);
  }
  MF_FREE(query->terms);
  MF_FREE(query);
}

KPX_API int DB_SRCH_FORMULA_SEARCH_STR(DbSrchFormulaQuery *query, const char *formula, int *result) {
  // Missing arguments return 0 without a trace and leave *result alone; later failures leave it at
  // 0.
  if (query == nullptr || formula == nullptr || result == nullptr) return 0;
  *result = 0;
  if (!dbSrchFormulaMatch(query, formula, result)) {
    UTL_ERROR_ADD_TRACE("DB_SRCH_FORMULA_SEARCH_STR");
    return 0;
  }
  return 1;
}

KPX_API int DB_SRCH_FORMULA_SEARCH(DbSrchFormulaQuery *query, CtTable *ct, int *result) {
  if (query == nullptr || ct == nullptr || result == nullptr) return 0;
  *result = 0;
  char *formula = nullptr;
  if (!DB_CT_CHEM_FORMULA(ct, &formula) || !dbSrchFormulaMatch(query, formula, result)) {
    UTL_ERROR_ADD_TRACE("DB_SRCH_FORMULA_SEARCH");
    return 0;
  }
  return 1;
}

// Gives, for each list term, the summed minima of the query terms contained in it: C2Cl3 against a
// list term CCl gives 2 + 3 = 5. Without a return value, a null *counts signals failure, and
// *total is then not written. The caller owns the array.
KPX_API void DB_SRCH_FORMULA_PATTERN_COUNT(DbSrchFormulaQuery *query, DbSrchFormulaQuery *list, int *total,
                                           int **counts) {
  if (counts != nullptr) *counts = nullptr;
  if (query == nullptr || list == nullptr || total == nullptr || counts == nullptr) return;
  int *sums = newCounts(list, 0);
  if (sums == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_SRCH_FORMULA_PATTERN_COUNT");
    return;
  }
  for (int j = 0; j < list->termCount; ++j)
    for (int i = 0; i < query->termCount; ++i)
      if (contained(query->terms[i].symbol, list->terms[j].symbol)) sums[j] += query->terms[i].minimum;
  *total = nonHydrogenTotal(query);
  *counts = sums;
}

KPX_API void DB_SRCH_SUBFORMULA_PATTERN_COUNT(DbSrchFormulaQuery *query, DbSrchFormulaQuery *list, int *total,
                                              int **minima, int **maxima) {
  if (minima != nullptr) *minima = nullptr;
  if (maxima != nullptr) *maxima = nullptr;
  if (query == nullptr || list == nullptr || total == nullptr || minima == nullptr) return;
  // Both arrays start at -1, which remains as the mark of a list term that no query term touched.
  int *low = newCounts(list, -1);
  // high is also null when low is, so one test below covers both allocations.
  int *high = low != nullptr ? newCounts(list, -1) : nullptr;
  if (high == nullptr) {
    MF_FREE(low);
    UTL_ERROR_ADD_TRACE("DB_SRCH_SUBFORMULA_PATTERN_COUNT");
    return;
  }
  for (int j = 0; j < list->termCount; ++j) {
    for (int i = 0; i < query->termCount; ++i) {
      const DbSrchFormulaTerm &q = query->terms[i];
      if (!contained(q.symbol, list->terms[j].symbol)) continue;
      low[j] += q.minimum;
      high[j] = q.maximum == -1 ? -1 : high[j] + q.maximum;
    }
    // Makes up for the start at -1. For C(2-4) low goes to -1 + 2 = 1 and high to -1 + 4 = 3, and
    // these steps lift them to 2 and 4. For C5 alone low becomes 5 and high stays -1.
    if (low[j] != -1) ++low[j];
    if (high[j] != -1) ++high[j];
  }
  *total = nonHydrogenTotal(query);
  *minima = low;
  // The maxima are optional; if they are not wanted the array is freed here, since nobody else
  // would hold it.
  if (maxima != nullptr) *maxima = high;
  else MF_FREE(high);
}

}  // extern "C"
