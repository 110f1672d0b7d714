/* Line notation: the KPX reader and writer, line splitting, FKPX, SMILES and
 * MDL support. The interface is split by topic. */
#ifndef KPXCHEM_NOTATION_H
#define KPXCHEM_NOTATION_H

#include "kpxchem/notation/im_kpx.h"
#include "kpxchem/notation/ct_kpx.h"
#include "kpxchem/notation/ct_smiles.h"
#include "kpxchem/notation/ct_mdl.h"
#include "kpxchem/notation/ct_meso.h"
#include "kpxchem/notation/ct_fkpx.h"

#endif
