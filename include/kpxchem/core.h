/* Connection-table core: tables, atoms, bonds, attributes, expressions,
 * ranges, CT attributes, the Markush store, deletion and the definition-file
 * loader. The subsystem is large, so its interface is split by topic. */
#ifndef KPXCHEM_CORE_H
#define KPXCHEM_CORE_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/core/ct_attr.h"
#include "kpxchem/core/ct_markush.h"
#include "kpxchem/core/ct_load.h"
#include "kpxchem/core/ct_delete.h"
#include "kpxchem/core/ct_utl.h"
#include "kpxchem/core/ct_rings.h"
#include "kpxchem/core/ct_atomdist.h"
#include "kpxchem/core/ct_attr_services.h"
#include "kpxchem/core/ct_rxn.h"
#include "kpxchem/core/ct_dump.h"
#include "kpxchem/core/ct_ser.h"
#include "kpxchem/core/ct_hit3d.h"

#endif
