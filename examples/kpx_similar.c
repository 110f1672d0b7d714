/* Nearest neighbours by Tanimoto similarity over 2D screens: the structures
 * of a KPX file most like a query structure.
 *
 *   kpx_similar [-n count] query [file]     (standard input when no file or "-")
 *
 * Every structure, the query too, is coded as the bit string of one 2D
 * screen: its connected fragments of 1 to 6 atoms hashed into 1024 bits
 * (docs/screens.md explains the screen language). Prints the count nearest
 * (5 by default), most similar first and, on equal similarity, in file
 * order: rank, line, similarity, set bits, text. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "example_input.h"

/* A hologram of the fragments without hydrogens (the shipped sample writes
 * them), with atom and bond types: the flags BY_LENGTH gives by default. */
static const char kScreen[] = "BY_LENGTH 1-1024 1-6";

typedef struct Neighbour {
  int line;
  double similarity;
  int bits;
  char *text;
} Neighbour;

static char *copyText(const char *text) {
  char *copy = malloc(strlen(text) + 1);
  if (copy != NULL) strcpy(copy, text);
  return copy;
}

/* The screen, or NULL after saying why. A definition that
 * DB_BIT2_DEFINE_FPRINT refuses is no syntax error: it leaves a screen
 * without that range, so the definition count is checked as well. */
static Bit2Screen *makeScreen(const char *definition, int statements) {
  char text[256];
  snprintf(text, sizeof text, "%s", definition); /* the parser writes into its text */
  Bit2Screen *screen = DB_BIT2_PARSE_2DSCREEN_CHAR(text);
  int valid = DB_BIT2_VALID_2D_SCREEN(); /* also resets the error count */
  int definitions = 0;
  if (screen != NULL) DB_BIT2_GET_ATTR(screen, 1, &definitions);
  if (screen == NULL || !valid || definitions != statements || DB_BIT2_GET_WIDTH(screen) == 0) {
    fprintf(stderr, "kpx_similar: screen \"%s\" refused\n", definition);
    DB_BIT2_DELETE_2DSCREEN(screen);
    return NULL;
  }
  return screen;
}

int main(int argc, char **argv) {
  int arg = 1, wanted = 5;
  if (arg + 1 < argc && strcmp(argv[arg], "-n") == 0) {
    wanted = atoi(argv[arg + 1]);
    arg += 2;
  }
  if (arg >= argc || wanted < 1) {
    fprintf(stderr, "usage: kpx_similar [-n count] query [file]\n");
    return 2;
  }
  CtTable *queryCt = exampleRead(argv[arg], 0);
  Bit2Screen *screen = queryCt != NULL ? makeScreen(kScreen, 1) : NULL;
  if (screen == NULL) return 1;
  int size = DB_BIT2_GET_SIZE(screen);
  unsigned char *queryBits = calloc((size_t)size, 1), *bits = calloc((size_t)size, 1);
  Neighbour *best = calloc((size_t)wanted, sizeof *best);
  Bit2Fingerprint query = {queryBits, size, 0};
  /* Structure coding for both sides: similarity compares like with like
   * (query coding is for screening substructure searches). */
  if (queryBits == NULL || bits == NULL || best == NULL ||
      !DB_BIT2_EVALUATE(queryCt, screen, queryBits, &query.bitCount)) {
    UTL_ERROR_DUMP(stderr);
    return 1;
  }
  /* Cut-off 0: every candidate is compared. */
  Bit2SimContext *context = BIT2_SIM_NEWCONTEXT(TANIMOTO, &query, 0.0, NULL, NULL);
  FILE *input = exampleOpen(arg + 1 < argc ? argv[arg + 1] : NULL);
  if (context == NULL || input == NULL) return 1;
  int lineNumber = 0, found = 0, structures = 0;
  const char *text;
  while ((text = exampleNextLine(input, &lineNumber)) != NULL) {
    CtTable *ct = exampleRead(text, lineNumber);
    if (ct == NULL) continue;
    Bit2Fingerprint candidate = {bits, size, 0};
    if (!DB_BIT2_EVALUATE(ct, screen, bits, &candidate.bitCount)) {
      printf("%d: not evaluated\n", lineNumber);
      UTL_ERROR_CLEAR();
      DB_CT_DELETE_CT(ct);
      continue;
    }
    ++structures;
    double similarity = BIT2_SIM_CALCSIM(context, &candidate);
    /* Insert into the list kept most similar first; an equal value goes
     * after the ones already there. */
    int at = found;
    while (at > 0 && best[at - 1].similarity < similarity) --at;
    if (at < wanted) {
      if (found == wanted) free(best[wanted - 1].text);
      else ++found;
      memmove(best + at + 1, best + at, (size_t)(found - 1 - at) * sizeof *best);
      best[at].line = lineNumber;
      best[at].similarity = similarity;
      best[at].bits = candidate.bitCount;
      best[at].text = copyText(text);
    }
    DB_CT_DELETE_CT(ct);
  }
  printf("query bits %d of %d, structures %d\n", query.bitCount, DB_BIT2_GET_WIDTH(screen), structures);
  for (int i = 0; i < found; ++i) {
    printf("%d\t%d\t%.3f\t%d\t%s\n", i + 1, best[i].line, best[i].similarity, best[i].bits,
           best[i].text != NULL ? best[i].text : "");
    free(best[i].text);
  }
  BIT2_SIM_DELETECONTEXT(context);
  DB_BIT2_DELETE_2DSCREEN(screen);
  DB_CT_DELETE_CT(queryCt);
  free(best);
  free(bits);
  free(queryBits);
  if (input != stdin) fclose(input);
  return 0;
}
