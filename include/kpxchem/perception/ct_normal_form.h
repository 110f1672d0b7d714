/* Normal form: one agreed representation of a structure or a reaction
 * (hydrogens filled, standardised, aromatic bonds normalised, stereo
 * perceived, validity tested, canonically numbered; reaction parts sorted),
 * with a return code that names the step that failed. */
#ifndef KPXCHEM_PERCEPTION_CT_NORMAL_FORM_H
#define KPXCHEM_PERCEPTION_CT_NORMAL_FORM_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Options and results of the normal form, 43 words. */
typedef struct CtNormalFormOptions {
  int carbonChirality;    /* 1: perceive chirality at carbon */
  int heteroChirality;    /* 1: at N, P and S */
  int ringOption;         /* 0: no double-bond stereo; v: ring-bond threshold v + 1 */
  int validate;           /* 1: run the validity check */
  char message[128];      /* output: the check's message when invalid */
  int validityCode;       /* output */
  int validityIndex;      /* output */
  int fillValences;       /* 1: fill open valences with hydrogens */
  int aromaticity;        /* 1: normalise aromatic bonds (standardises too) */
  int standardise;        /* 1: apply the default standardisation rules */
  int canonicalNumbering; /* 1: number canonically */
  int sortParts;          /* 1: sort the reactants and the products */
} CtNormalFormOptions;

/* Return codes of the normal form. */
enum {
  DbCtNormalFormOk = 1,
  DbCtNormalFormFillFailed = 2,
  DbCtNormalFormAromFailed = 3,
  DbCtNormalFormStandardFailed = 4,
  DbCtNormalFormUniqFailed = 5,
  DbCtNormalFormInvalid = 6,
  DbCtNormalFormChiralFailed = 7,
  DbCtNormalFormStereoFailed = 8,
  DbCtNormalFormNullTable = 9
};

/* A structure: fill, standardise, aromaticity, stereo as the options ask,
 * validity as asked, canonical numbering; a reaction: each part with the
 * steps its option words choose, then the parts sorted when asked. */
KPX_API int DB_CT_TO_NORMAL_FORM(CtTable *ct, CtNormalFormOptions *options);
/* The same with every step of a structure chosen by the option words. */
KPX_API int DB_CT_TO_NORMAL_FORM_FULL(CtTable *ct, CtNormalFormOptions *options);
/* For each part (1-based, products counted after the reactants) its new
 * 1-based position among the reactants or the products when sorted as the
 * normal form sorts them; orders owned by the caller (UTL_DMEM_FREE), each
 * output pair optional. 1, or 0. The reaction is not changed. */
KPX_API int DB_CT_NORMAL_FORM_RXN_REORDERING(CtTable *rxn, int **reactantOrder, int *reactantCount, int **productOrder,
                                             int *productCount);
/* qsort comparator of two CtTable * (a descending order of parts). */
KPX_API int CtNormalFormPartCompare(const void *a, const void *b);

#ifdef __cplusplus
}
#endif

#endif
