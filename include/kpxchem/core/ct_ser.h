/* Serialised CT images: a CT and everything it owns as one relocatable
 * little-endian image, its buffers, and image files in binary and ASCII
 * form.
 *
 * A buffer starts with four 32-bit words (capacity, version 1, platform 0,
 * used), then the image: the top CT record at offset 16, every block at a
 * multiple of 8, offsets counted from the buffer start, 0 for NULL and for
 * what the image does not carry. Saving modes: 1 no query expressions and
 * no CT attributes, 2 both, any other value expressions only.
 *
 * A restored CT lives in memory tied to its buffer: its shape is read-only
 * (nothing may be added to or removed from it), it is never handed to
 * DB_CT_DELETE_CT, and DB_CT_SER_DELETE_CT frees it with its buffer. Values
 * the image does not carry (weight ranges, private data, OCCURS ranges,
 * cached texts) come back empty. Buffers come from these calls only and
 * are freed with DB_CT_SER_FREE. */
#ifndef KPXCHEM_CORE_CT_SER_H
#define KPXCHEM_CORE_CT_SER_H

#include <stdio.h>

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The header of a buffer; the image follows it. */
typedef struct DbCtSerBuffer {
  unsigned int capacity; /* bytes of the buffer, header included */
  unsigned int version;
  unsigned int platform;
  unsigned int used; /* bytes in use, header included */
} DbCtSerBuffer;

/* Writes the image of ct into *buffer (a NULL *buffer receives a new one);
 * 1, or 0 when no buffer of the size can be had. */
KPX_API int DB_CT_SER_CT_SAVE(DbCtSerBuffer **buffer, CtTable *ct, int mode);
/* *ct receives the restored top CT; 1, or 0 with the text of
 * DB_CT_SER_GET_ERROR. The image is checked whole unless fast is set and
 * this process wrote the buffer. A buffer is restored once. */
KPX_API int DB_CT_SER_CT_RESTORE(DbCtSerBuffer *buffer, CtTable **ct, int mode, int fast);

/* A new buffer of 24576 bytes, or an existing one emptied; 1, or 0. */
KPX_API int DB_CT_SER_INIT(DbCtSerBuffer **buffer);
KPX_API void DB_CT_SER_FREE(DbCtSerBuffer *buffer);
/* Frees a CT restored by DB_CT_SER_CT_RESTORE together with its buffer. */
KPX_API void DB_CT_SER_DELETE_CT(CtTable *ct);
/* A copy of the image, capacity = used; NULL when memory runs out. */
KPX_API DbCtSerBuffer *DB_CT_SER_DUP_BUFFER(DbCtSerBuffer *buffer);
KPX_API const char *DB_CT_SER_GET_ERROR(void);

/* The bytes up to used; the number of whole images written (1 or 0). */
KPX_API int DB_CT_SER_SAVE_IN_FILE_BIN(FILE *stream, DbCtSerBuffer *buffer);
KPX_API int DB_CT_SER_GET_FROM_FILE_BIN(FILE *stream, DbCtSerBuffer **buffer);
/* The 32-bit words up to used (rounded up to 4) as "%08X ", eight a line;
 * 1, or 0 when the stream fails. */
KPX_API int DB_CT_SER_SAVE_IN_FILE_ASCII(FILE *stream, DbCtSerBuffer *buffer);
KPX_API int DB_CT_SER_GET_FROM_FILE_ASCII(FILE *stream, DbCtSerBuffer **buffer);

#ifdef __cplusplus
}
#endif

#endif
