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
// decomposition (with stereo too: a reset drops every value), the per-level
// seen sets, the shortcut counters that count
// repeated small carbon, C-N and C-O fragments once, and the rule cache (a
// borrowed level table and 170 buckets of {CRC, size, occurrences}) that
// lets the 2D screen evaluator serve sizes shared by several length-based
// ranges of one structure; the evaluator clears it after each structure.
//
// Failure convention: 0 with the failing step's trace name and the entry
// point's; bins already incremented stay incremented.
#ifndef KPX_SCREENS_CT_HOLO_INTERNAL_H
#define KPX_SCREENS_CT_HOLO_INTERNAL_H

// The every-fragment flag given with the record callback: set, no shortcut
// may skip a fragment's text.
int dbCtHoloRecordEveryFragment();

#endif
