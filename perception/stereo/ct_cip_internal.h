// CIP ranking shared by the chirality and stereo modules of perception.
//
// Data model. One ranking orders the neighbours of one centre. It grows a hierarchical digraph of
// CipNode records one sphere at a time, and only under neighbours that are still tied: the root
// stands for the centre, its children for the neighbours. A node names its CT atom 0-based (-1 for
// a duplicate atom, made for each extra order of a multiple bond and for a ring closure; an atom
// with aromatic bonds gets one duplicate whose atomic number is its partners' average, kept as
// numerator over denominator). Each node holds its children twice: children[] in creation order,
// and ranked[], pointers into children[] in rank order with ties marked; parent points back. A
// second pass compares stored stereo values when constitution leaves a tie. Aromatic bonds are
// read through a partial Kekule assignment (one bond order per bond, made at the first aromatic
// bond met).
//
// Ownership. Node arrays are on the tracked heap, owned by the node whose children they hold;
// growing an array moves the children and re-points their own children's parent. A CipContext
// (DB_CT_CHIRAL_CIP_SETUP, DB_CT_CHIRAL_CIP_FREE) owns its root and keeps the arrays between
// rankings, cleared rather than freed, so a run of rankings allocates little. The Kekule orders
// are the ranking's own unless the context holds a cache of them.
//
// Module state, file-scope because the library serves one thread at a time: the root used by a
// ranking made without a context (its arrays freed again after each ranking), the count of array
// growths of the running ranking (CIP_GROWTH_LIMIT bounds the digraph of one centre), the count of
// ties met on stereo values, the D/L template, parsed at first use and kept, with its search
// control, and the conversion's lists of deferred and pending centres, which only grow, with its
// nesting depth (only the outermost conversion reports invalid values).
//
// Failures. A step answers CipStepOk, CipStepFailed (error pending, traces added) or CipStepLimit
// (the growth limit, nothing pending: the centre stays unranked and the ranking still answers 1
// with status 0). The ranking raises ("DB_CT", "CHIRAL", "ERROR", code, ...) for bad arguments,
// bond types it cannot rank and a ranking that never settles ("INFINITE_LOOP_TRAP"). A conversion
// that had to drop invalid values answers 0 with the warning INVALID_CHIRALITY_SPECIFICATION or
// INVALID_STEREO_SPECIFICATION pending, which its callers may clear and go on. A failed node
// allocation leaves the tracked heap's OUT_OF_MEMORY pending with the trace "dbCtChiralCipAlloc";
// std::bad_alloc of the conversion's lists is caught where they grow and raised as the tracked
// heap's OUT_OF_MEMORY.
#ifndef KPXCHEM_PERCEPTION_CT_CIP_INTERNAL_H
#define KPXCHEM_PERCEPTION_CT_CIP_INTERNAL_H

#include "kpxchem/perception.h"

// Ranking statuses of dbCtChiralCipPriority and the priority queries.
enum { CipStatusTied = 0, CipStatusConstitution = 1, CipStatusStereo = 2, CipStatusConverging = 3 };

// Node kinds: a regular node's ring flag, or a duplicate of a double bond
// whose partner has a regular node of its own.
enum { CipKindPlain = 0, CipKindRing = 1, CipKindDoubleDuplicate = 2 };

// Stored on a node for R, X and Rx group atoms in place of a chirality.
#define CIP_GROUP_STEREO(classValue, atomClass) (10 * (classValue) * (atomClass) + 1)

// Array growths allowed in one ranking; past it the centre stays unranked.
#define CIP_GROWTH_LIMIT 20000

// Internal results of the digraph steps: done, failed with an error pending,
// or stopped at the growth limit with nothing pending.
enum { CipStepFailed = 0, CipStepOk = 1, CipStepLimit = 2 };

// Ranks the n neighbours (0-based atoms) of centre. order receives them
// highest first and status the outcome (CipStatus*); order is written only
// when status is not 0. ctx may be nullptr (a process-wide root is used and
// cleared again). pair (room for 2, may be nullptr) asks for the one tied pair;
// stereoTest asks whether the order needs stereo values. 1 when the ranking
// reached an outcome (also at the growth limit, with status 0); 0 on failure
// with the error pending and a trace.
int dbCtChiralCipPriority(CtTable *ct, int centre, int n, const int *neighbours, int *order, int *status,
                          CipContext *ctx, int *pair, int stereoTest);

// ---- Digraph primitives (ct_cip.cpp) ---------------------------------------
// Frees every subtree under node and its arrays; node itself stays.
void dbCtChiralCipDeleteChildren(CipNode *node);
// Frees the subtrees under node but keeps its arrays for the next ranking.
void dbCtChiralCipClearChildren(CipNode *node);
// Room for `slots` children in total. CipStepOk, CipStepFailed (memory) or
// CipStepLimit (growth counter past CIP_GROWTH_LIMIT; nothing allocated).
int dbCtChiralCipAlloc(CipNode *node, int slots);
// Starts the growth counter of a new ranking.
void dbCtChiralCipResetGrowth(void);
// Partial Kekule bond orders of ct, one entry per bond (UTL_DMEM_FREE);
// nullptr on failure with a trace.
int *dbCtChiralCipKekule(CtTable *ct);

// ---- The stereo family's CIP context ------------------------------------------
// Kept by the whole-CT conversion (ct_chiral_convert.cpp) for the process
// (created on demand when create is non-zero) and released by
// DB_CT_UTL_FREE_CIP.
CipContext *dbCtUtlCachedCip(int create);

#endif
