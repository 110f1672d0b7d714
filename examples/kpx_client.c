/* Example client: reads a file of KPX texts, one per line, and reports each
 * structure. Written in plain C to show the interface as a C program sees it.
 *
 *   kpx_client [-v] [-w] [-c] [-s] [file]   (standard input when no file or "-")
 *
 * Each line gives its atom and bond counts or its syntax error, numbered by
 * the physical line of the file. A line ending in "\" continues on the next
 * one; the report then names the lines joined. Blank lines, lines holding a
 * NUL byte and an input that cannot be read are reported, not skipped.
 *
 *   -v  read through DB_IMPORT_KPX_VALID: undefined Markush references (any
 *       unknown capitalised name, a misspelt element too) are refused
 *   -w  also write each structure back as KPX in its stored order
 *   -c  also write it as canonical KPX (canonical numbering, then the writer)
 *   -s  also write it as SMILES with its stereo marks ("@", "@@", "/", "\")
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kpxchem.h"

#define MARK "****Error****"
enum { kWindow = 40 }; /* characters of the text shown each side of an error */

static void usage(FILE *out) {
  fprintf(out,
          "usage: kpx_client [-v] [-w] [-c] [-s] [file]\n"
          "Reads KPX texts, one per line (a line ending in \\ continues), from file or\n"
          "standard input (no file or \"-\"), and prints each line's atom and bond\n"
          "counts or its syntax error.\n"
          "  -v  refuse undefined Markush references (DB_IMPORT_KPX_VALID)\n"
          "  -w  also print each structure written back as KPX\n"
          "  -c  also print its canonical KPX\n"
          "  -s  also print its SMILES with stereo marks\n"
          "  -h, --help  this text\n");
}

static void printGenerated(const char *label, char *generated) {
  if (generated != NULL) {
    printf("      %s %s%s\n", label, generated,
           strcmp(label, "canonical") == 0 && DB_CT_UNIQ_TIMEDOUT() ? "  (time limit reached)" : "");
    UTL_DMEM_FREE(generated, __FILE__, __LINE__);
  } else {
    UTL_ERROR_DUMP(stdout);
    UTL_ERROR_CLEAR();
  }
}

/* The marked text, cut to kWindow characters each side of the mark. */
static void printMarked(const char *marked) {
  const char *mark = strstr(marked, MARK);
  if (mark == NULL) {
    printf("      %s\n", marked);
    return;
  }
  const char *from = mark - marked > kWindow ? mark - kWindow : marked;
  const char *after = mark + strlen(MARK);
  size_t rest = strlen(after);
  printf("      %s%.*s%.*s%s\n", from > marked ? "..." : "", (int)(after - from), from,
         (int)(rest > kWindow ? kWindow : rest), after, rest > kWindow ? "..." : "");
}

static int isUpper(char c) { return c >= 'A' && c <= 'Z'; }
static int isLower(char c) { return c >= 'a' && c <= 'z'; }
static int isDigit(char c) { return c >= '0' && c <= '9'; }

/* A SMILES bracket atom at p ("[Na+]", "[NH4+]", "[C@@H]", "[13C]", "[nH]"):
 * KPX brackets follow their atom and start with a tag, "+", "-" or a term. */
static int smilesBracket(const char *p) {
  ++p;
  if (isDigit(*p)) {
    while (isDigit(*p)) ++p;
    return isUpper(*p) || isLower(*p); /* an isotope before the element */
  }
  if (strchr("cnosp", *p) != NULL && *p != '\0') return p[1] == 'H' || p[1] == ']' || p[1] == '+' || p[1] == '-';
  if (!isUpper(*p)) return 0;
  ++p;
  if (isLower(*p)) ++p;
  if (*p == 'H') {
    ++p;
    while (isDigit(*p)) ++p;
  }
  return *p == '+' || *p == '-' || *p == '@';
}

/* Lower-case aromatic atoms, ring-closure digits right after an atom, or
 * SMILES bracket atoms: the text is probably SMILES, which the library does
 * not read. Asked only of a text that failed to read. */
static int looksLikeSmiles(const char *text) {
  for (const char *p = text; *p; ++p) {
    char before = p > text ? p[-1] : '\0';
    if (strchr("cnosp", *p) != NULL && !isLower(before) && !isUpper(before) && before != '[' && !isLower(p[1]))
      return 1;
    if (isDigit(*p) && before != '\0' && strchr("BCNOPSFIlr)cnosp%", before) != NULL) return 1;
    if (*p == '[' && smilesBracket(p)) return 1;
  }
  return 0;
}

static void reportStructure(const char *where, const char *text, int valid, int written, int canonical,
                            int smiles) {
  char *message = NULL;
  char *markedText = NULL;
  CtTable *ct = valid ? DB_IMPORT_KPX_VALID(text, &message, &markedText)
                      : DB_IMPORT_KPX_WERR(text, &message, &markedText);
  if (ct == NULL) {
    if (message != NULL) {
      size_t length = strlen(message);
      while (length > 0 && message[length - 1] == '\n') --length;  /* some messages end in a line feed */
      printf("%s  syntax error: %.*s\n", where, (int)length, message);
      printMarked(markedText ? markedText : "");
      if (looksLikeSmiles(text))
        printf("      (this looks like SMILES, which kpxchem does not read: KPX writes atoms with a\n"
               "      capital letter, aromatic bonds as \":\", rings with tags such as C[1]...@1 and\n"
               "      charges in brackets after the atom, as in N[+]; see docs/notation.md)\n");
    } else {
      printf("%s  not read:\n", where);
      UTL_ERROR_DUMP(stdout);
      UTL_ERROR_CLEAR();
    }
    return;
  }
  printf("%s  atoms %3d  bonds %3d  %s\n", where, DB_CT_CT_GET_ATOM_COUNT(ct), DB_CT_CT_GET_BOND_COUNT(ct), text);
  if (written) printGenerated("written", DB_CT_KPX_GENERATE(ct));
  if (canonical) printGenerated("canonical", DB_CT_UNIQ(ct) ? DB_CT_KPX_GENERATE(ct) : NULL);
  if (smiles) printGenerated("smiles", DB_CT_SMILES_GENERATE(ct, 1));
  DB_CT_DELETE_CT(ct);
}

/* Appends length bytes to the growing logical line; 0 when memory fails. */
static int append(char **text, size_t *used, size_t *capacity, const char *piece, size_t length) {
  if (*used + length + 1 > *capacity) {
    size_t grown = (*used + length + 1) * 2;
    char *bigger = realloc(*text, grown);
    if (bigger == NULL) return 0;
    *text = bigger;
    *capacity = grown;
  }
  memcpy(*text + *used, piece, length);
  *used += length;
  (*text)[*used] = '\0';
  return 1;
}

int main(int argc, char **argv) {
  int valid = 0, written = 0, canonical = 0, smiles = 0;
  int arg = 1;
  for (; arg < argc; ++arg) {
    if (strcmp(argv[arg], "-v") == 0) {
      valid = 1;
    } else if (strcmp(argv[arg], "-w") == 0) {
      written = 1;
    } else if (strcmp(argv[arg], "-c") == 0) {
      canonical = 1;
    } else if (strcmp(argv[arg], "-s") == 0) {
      smiles = 1;
    } else if (strcmp(argv[arg], "-h") == 0 || strcmp(argv[arg], "--help") == 0) {
      usage(stdout);
      return 0;
    } else if (argv[arg][0] == '-' && argv[arg][1] != '\0') {
      fprintf(stderr, "kpx_client: unknown option %s\n", argv[arg]);
      usage(stderr);
      return 2;
    } else {
      break;
    }
  }
  const char *name = arg < argc ? argv[arg] : "-";
  int fromStdin = strcmp(name, "-") == 0;
  FILE *input = fromStdin ? stdin : fopen(name, "r");
  if (input == NULL) {
    fprintf(stderr, "kpx_client: cannot open %s: %s\n", name, strerror(errno));
    return 1;
  }
  /* Physical lines (no continuation given to the scanner), joined here so
   * that every report can name the lines it came from. */
  char *text = NULL;
  size_t used = 0, capacity = 0;
  int physical = 0, first = 0, hasNul = 0, status = 0;
  char *line = NULL;
  int length;
  errno = 0;
  while ((length = UTL_SCAN_GETS(input, NULL, NULL, &line)) >= 0) {
    ++physical;
    if (used == 0 && !hasNul) first = physical;
    if ((size_t)length != strlen(line)) hasNul = 1;
    int continues = length > 0 && line[length - 1] == '\\';
    if (!append(&text, &used, &capacity, line, (size_t)(continues ? length - 1 : length))) {
      fprintf(stderr, "kpx_client: out of memory at line %d\n", physical);
      status = 1;
      break;
    }
    if (continues) continue;
    char where[64];
    if (physical == first) snprintf(where, sizeof where, "%4d", physical);
    else snprintf(where, sizeof where, "%4d-%d (joined)", first, physical);
    if (hasNul) printf("%s  not read: the line holds a NUL byte\n", where);
    else if (used == 0) printf("%s  blank line\n", where);
    else reportStructure(where, text, valid, written, canonical, smiles);
    used = 0;
    hasNul = 0;
    errno = 0;
  }
  if (used > 0 || hasNul) { /* the last line ended in "\": what it joined so far */
    char where[64];
    if (physical == first) snprintf(where, sizeof where, "%4d (ends in \\)", physical);
    else snprintf(where, sizeof where, "%4d-%d (joined, ends in \\)", first, physical);
    if (hasNul) printf("%s  not read: the line holds a NUL byte\n", where);
    else reportStructure(where, text, valid, written, canonical, smiles);
  }
  if (ferror(input)) {
    fflush(stdout);
    fprintf(stderr, "kpx_client: cannot read %s: %s\n", fromStdin ? "standard input" : name,
            strerror(errno != 0 ? errno : EIO));
    status = 1;
  }
  free(text);
  if (!fromStdin) fclose(input);
  return status;
}
