/* Bit-string utilities: bit counting and the text forms of bit strings.
 *
 * Screens and fingerprints are bit strings held as 32-bit words in host byte
 * order. The word forms (hexadecimal and "0"/"1" strings by word) write each
 * word most significant bit first; the byte form writes each byte most
 * significant bit first; Base64 (standard alphabet, "=" padding) encodes the
 * words in big-endian byte order (then a trailing 16-bit unit, then a last
 * byte), so that its text is the same on hosts of either byte order. Every
 * text or buffer returned belongs to the caller, who frees it with
 * UTL_DMEM_FREE. A NULL text or output pointer, or a negative byte count,
 * fails with ("DB_BITS", "UTL", "ERROR", "INVALID_ARGUMENT") pending. */
#ifndef KPXCHEM_SCREENS_BITS_UTL_H
#define KPXCHEM_SCREENS_BITS_UTL_H

#include "kpxchem/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Number of set bits in the first n bytes; 0 when n is 0 or less or bytes is
 * NULL. */
KPX_API int DB_BITS_UTL_COUNT(const unsigned char *bytes, int n);

/* Reads lower-case hexadecimal text into (length + 7) / 8 words, eight
 * digits a word from its most significant 4 bits down (a last partial word
 * keeps its digits at the top). When *words is NULL a zero-filled array is
 * allocated and stored there, else the caller's array (of that many words) is
 * filled. *byteCount is set to 4 per word. 1 on success, 0 on failure. */
KPX_API int DB_BITS_UTL_HEXSTRING_TO_BITS(const char *text, unsigned int **words, int *byteCount);
/* Eight lower-case digits per word, byteCount / 4 rounded up words. */
KPX_API char *DB_BITS_UTL_BITS_TO_HEXSTRING(const unsigned int *words, int byteCount);
/* 32 characters "1" or "0" per whole word (byteCount / 4 rounded down). */
KPX_API char *DB_BITS_UTL_BITS_TO_BINSTRING(const unsigned int *words, int byteCount);
/* 8 characters per byte, for every byte given. */
KPX_API char *DB_BITS_UTL_BITS2BINSTR(const unsigned char *bytes, int byteCount);
/* Reads "0"/"1" text 8 characters a byte (a last short group padded with 0
 * bits) and sets *byteCount; any other character fails with ("DB_BITS",
 * "UTL", "ERROR", "INVALID CHARACTER") pending and gives NULL. */
KPX_API unsigned char *DB_BITS_UTL_BINSTR2BITS(const char *text, int *byteCount);
/* Base64 text of 4 x (byteCount / 3 rounded up) characters; the caller's
 * bytes are left unchanged. */
KPX_API char *DB_BITS_UTL_BIN2BASE64(const unsigned char *bytes, int byteCount);
/* Decodes Base64 text (characters outside the alphabet, padding and white
 * space skipped) back into host order and sets *byteCount. */
KPX_API unsigned char *DB_BITS_UTL_BASE642BIN(const char *text, int *byteCount);

#ifdef __cplusplus
}
#endif

#endif
