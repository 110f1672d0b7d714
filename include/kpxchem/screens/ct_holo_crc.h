/* Text CRC of the hologram module: CRC-32 with the reflected table of
 * 0xEDB88320, register starting at 0 and no final inversion (so not zlib's
 * CRC-32): "abc" gives 0xCA6598D0. */
#ifndef KPXCHEM_SCREENS_CT_HOLO_CRC_H
#define KPXCHEM_SCREENS_CT_HOLO_CRC_H

#include "kpxchem/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Observer of every CRC the hologram module computes; text is lent for the
 * call only. */
typedef void (*DbCtHoloRecordFn)(unsigned int crc, const char *text);

/* CRC of the bytes before the terminating NUL; 0 for NULL (no callback) and
 * for an empty text (callback called with 0). */
KPX_API unsigned int DB_CT_HOLO_GEN_CRC(const char *text);
/* CRC of length bytes (no callback); 0 for NULL or a length below 1. */
KPX_API unsigned int DB_CT_HOLO_GEN_BUFFER(const unsigned char *bytes, int length);
/* Continues crc over length more bytes (no callback); 0 for NULL or a length
 * below 1, not the running value. */
KPX_API unsigned int DB_CT_HOLO_GEN_BUFFER_APPEND(const unsigned char *bytes, int length, unsigned int crc);
/* CRC of the text without its CT-attribute blocks "<...>" (quoted text does
 * not open or close them); the callback receives the stripped text. The
 * caller's text is left as it was. */
KPX_API unsigned int DB_CT_HOLO_GEN_CRC_NO_CTATTR(char *text);
/* Installs the record callback (NULL removes it) and the every-fragment
 * flag; both stay until the next call. */
KPX_API void DB_CT_HOLO_RECORD_FUNC(DbCtHoloRecordFn fn, int everyFragment);

#ifdef __cplusplus
}
#endif

#endif
