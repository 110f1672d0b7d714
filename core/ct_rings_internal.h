/* Ring-perception internals shared by ct_rings and ct_atomdist. */
#ifndef KPXCHEM_CORE_CT_RINGS_INTERNAL_H
#define KPXCHEM_CORE_CT_RINGS_INTERNAL_H

/* Process-wide counter of ring-flag rewrites: ring perception bumps it each
 * time it recomputes the flags, so the ring-atom mask kept by the smallest
 * ring search is never reused across a change that keeps id and counts. */
void dbCtRingFlagsChanged(void);
unsigned long dbCtRingFlagSerial(void);

#endif
