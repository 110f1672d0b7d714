/* Screens, fingerprints, holograms, similarity and diversity selection. The
 * interface is split by topic. */
#ifndef KPXCHEM_SCREENS_H
#define KPXCHEM_SCREENS_H

#include "kpxchem/export.h"
#include "kpxchem/screens/bit2_screen.h"
#include "kpxchem/screens/bits_ap.h"
#include "kpxchem/screens/bit3_screen.h"
#include "kpxchem/screens/bit2_sim.h"
#include "kpxchem/screens/bits_screen.h"
#include "kpxchem/screens/bits_utl.h"
#include "kpxchem/screens/ct_holo_crc.h"
#include "kpxchem/screens/ct_holo.h"
#include "kpxchem/screens/mmd.h"

#endif
