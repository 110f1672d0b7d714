// Molecular holograms (ct_holo.cpp) and their CRC (ct_holo_crc.cpp).
//
// Data model. DB_CT_HOLO_GENERATE copies the caller's CT, numbers the copy
// canonically and marks the atoms no fragment may hold (query atoms and
// bonds, atom classes the parameters leave out, hydrogens by mode). Every
// connected atom set of the asked sizes is grown once from its lowest-
// numbered atom (each root is excluded for the later ones), built as a
// small CT, numbered, written in the compact hologram text, hashed and
// counted in bin CRC % length. A fragment with rings is also counted in
// every form obtained by breaking its ring bonds one after another in bond
// order, recursively.
//
// Stereo (with atom types): the working copy's values are put in parity
// form (N/I, relative to the neighbours in ascending atom order), and each
// fragment atom or bond that keeps enough of its neighbours gets the value
// re-expressed through the permutation between its source neighbours and
// its fragment neighbours; a centre whose fragment neighbours cannot be told
// apart by CIP rank loses its value. Donor/acceptor mode: the structure is
// encoded first, Markush atoms take part in fragments, and a fragment that
// holds Markush atoms with definitions is counted once per member of its
// explosion instead of itself.
//
// Module state, kept for the process because every fragment would otherwise
// cost a CT: the scratch fragment CT, one scratch CT per depth of the ring
// decomposition (with stereo too: a reset drops every value; the blocks of
// their records are kept for the call, see below), the per-level
// seen sets, the shortcut counters that count
// repeated small carbon, C-N and C-O fragments once, and the rule cache (a
// borrowed level table and 170 buckets of {CRC, size, occurrences}) that
// lets the 2D screen evaluator serve sizes shared by several length-based
// ranges of one structure; the evaluator clears it after each structure.
//
// The fragment memo (ct_holo_memo.cpp), kept for the process: most fragments
// of a set repeat one met before, and numbering and writing one costs far
// more than describing it. Its key is the fragment's record as it is built,
// before numbering (the quick order depends on the build order, not on the
// fragment alone): the numbering mode, then in build order each atom's
// element followed by the bonds that genFragment adds from it (to an earlier
// atom or to a connection point) with their types. Those are all the fields
// the fragment CT gets, so all that the numbering and the writer can read.
// The value is the CRCs of the fragment and of its ring-opened forms in the
// order they were counted. Fragments that carry more than that record
// (stereo, donor/acceptor Markush atoms) and calls that hand out each
// fragment (the record and contribution callbacks) are built and written
// every time; an entry is kept only once the fragment and all its forms have
// been counted.
//
// Scratch blocks (ct_holo_scratch.cpp): emptying a scratch CT takes the
// neighbour lists, bond attribute arrays and bond expression nodes (leaves
// only) off its records and keeps them; the atoms and bonds of the next
// fragment are given kept blocks, so that building a fragment allocates
// nothing per atom or bond once a call has built a few. Kept blocks belong
// to no record and are freed at the end of each call: none is left after it.
//
// Failure convention: 0 with the failing step's trace name and the entry
// point's; bins already incremented stay incremented.
#ifndef KPX_SCREENS_CT_HOLO_INTERNAL_H
#define KPX_SCREENS_CT_HOLO_INTERNAL_H

#include "kpxchem/core/ct_schema.h"

// The every-fragment flag given with the record callback: set, no shortcut
// may skip a fragment's text.
int dbCtHoloRecordEveryFragment();
// Whether a record callback is set: each fragment's text must then be made.
bool dbCtHoloRecording();

// A memo key: a mode byte, then one byte for each atom (its atomic number,
// below 128) and for each bond (kHoloMemoBondByte | the earlier atom's
// position from 1, 0 for a connection point, << 3 | the bond type). Longer
// keys and larger fragments are not kept.
constexpr int kHoloMemoKeyBytes = 40;
constexpr int kHoloMemoMaxAtoms = 15;
constexpr int kHoloMemoBondByte = 0x80;
// The CRCs kept by the key, *crcCount of them; nullptr when it is not kept.
const unsigned int *dbCtHoloMemoFind(const unsigned char *key, int length, int *crcCount);
// Keeps the CRCs by the key, in place of the older entry of its set; a key or
// list too long for a slot is not kept.
void dbCtHoloMemoKeep(const unsigned char *key, int length, const unsigned int *crcs, int crcCount);

// The scratch CT of a slot, made or emptied as DB_CT_UTL_RESET_CT empties a
// CT, its records' blocks kept; nullptr on failure.
CtTable *dbCtHoloScratchEmpty(CtTable *&slot, int atoms, int bonds);
// Gives atom `atom` (1-based, just made; 0: none) a kept neighbour list, or
// a new one with room for four; returns `atom`, 0 on failure.
int dbCtHoloScratchAtom(CtTable *ct, int atom);
// The bond DB_CT_CREATE_XBOND makes, on kept blocks where there are; its
// number, 0 on failure.
int dbCtHoloScratchBond(CtTable *ct, int a1, int a2, int type);
// Frees every kept block.
void dbCtHoloScratchRelease();

#endif
