/* Chemistry perception: CIP and stereo, wedges, valences, Kekule forms,
 * aromaticity, canonical numbering and standardisation. The interface is
 * split by topic. */
#ifndef KPXCHEM_PERCEPTION_H
#define KPXCHEM_PERCEPTION_H

#include "kpxchem/perception/ct_valence.h"
#include "kpxchem/perception/ct_validate.h"
#include "kpxchem/perception/ct_arom.h"
#include "kpxchem/perception/ct_kekule.h"
#include "kpxchem/perception/ct_hydrogen.h"
#include "kpxchem/perception/ct_atomtype.h"
#include "kpxchem/perception/ct_cip.h"
#include "kpxchem/perception/ct_stereo.h"
#include "kpxchem/perception/ct_uniq.h"
#include "kpxchem/perception/ct_wedge.h"
#include "kpxchem/perception/ct_chiral.h"
#include "kpxchem/perception/ctchem.h"
#include "kpxchem/perception/ct_rot_bonds.h"
#include "kpxchem/perception/ct_molvol.h"
#include "kpxchem/perception/ct_extended_valence.h"
#include "kpxchem/perception/ct_properties.h"
#include "kpxchem/perception/ct_standard.h"
#include "kpxchem/perception/ct_counter.h"
#include "kpxchem/perception/ct_normal_form.h"

#endif
