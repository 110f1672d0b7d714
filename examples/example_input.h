/* What the task examples share: opening their input and reading one KPX
 * text per line, with a syntax error reported on standard output. */
#ifndef KPXCHEM_EXAMPLES_EXAMPLE_INPUT_H
#define KPXCHEM_EXAMPLES_EXAMPLE_INPUT_H

#include <stdio.h>
#include <string.h>

#include "kpxchem.h"

/* The file named by path, or standard input for NULL or "-"; NULL (with a
 * message) when it cannot be opened. */
static inline FILE *exampleOpen(const char *path) {
  if (path == NULL || strcmp(path, "-") == 0) return stdin;
  FILE *input = fopen(path, "r");
  if (input == NULL) perror(path);
  return input;
}

/* The next non-empty logical line (a line ending in "\" continues), or NULL
 * at the end; the text lives until the next call. A line holding a NUL byte
 * is reported and skipped: the scanner's length tells it, since the text
 * would end at the NUL. */
static inline const char *exampleNextLine(FILE *input, int *lineNumber) {
  char *line = NULL;
  int length;
  while ((length = UTL_SCAN_GETS(input, "\\", NULL, &line)) >= 0) {
    ++*lineNumber;
    if ((size_t)length != strlen(line)) {
      printf("%d: not read: the line holds a NUL byte\n", *lineNumber);
      continue;
    }
    if (line[0] != '\0') return line;
  }
  return NULL;
}

/* The text read as a table, or NULL after printing why not. The reader
 * refuses undefined Markush references: KPX takes any capitalised name that
 * is no element for one, so a misspelt element would otherwise give a table
 * with a wrong formula and weight. */
static inline CtTable *exampleRead(const char *text, int lineNumber) {
  char *message = NULL;
  char *marked = NULL;
  CtTable *ct = DB_IMPORT_KPX_VALID(text, &message, &marked);
  if (ct == NULL) {
    printf("%d: not read: %s\n", lineNumber, message != NULL ? message : "out of memory");
    UTL_ERROR_CLEAR();
  }
  return ct;
}

#endif
