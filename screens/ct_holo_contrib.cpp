// Hologram contributions: per-bin weights spread back over the atoms of the
// fragments counted in each bin.
#include <stdio.h>

#include <new>
#include <vector>

#include "kpxchem/core.h"
#include "kpxchem/screens.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

namespace {

// Runs the hologram generator with a callback that shares out each reported bin's weight among the
// fragment's atoms, giving one sum per atom. The callback has no context argument, so both sides
// meet in one static state, which the entry point fills before generating and clears afterwards;
// calls must therefore not overlap.
const char kContrib[] = "DB_CT_HOLO_CONTRIB";

// The state of one call, reached by the contribution callback.
struct ContribState {
  int binCount = 0;
  const double *weights = nullptr;
  int atomCount = 0;
  double *contributions = nullptr;
  bool badIndex = false;
};
ContribState gContrib;

// Splits the bin's weight evenly: weight 0.6 over 3 atoms adds 0.2 to each. Bins outside the
// weight array add nothing, so binCount may be smaller than the hologram length.
void contribute(int n, const int *atoms, int bin) {
  ContribState &s = gContrib;
  if (bin < 0 || bin >= s.binCount || n < 1 || s.badIndex) return;
  const double w = s.weights[bin] / n;
  for (int k = 0; k < n; ++k) {
    if (atoms[k] < 0 || atoms[k] >= s.atomCount) {
      s.badIndex = true;  // reported when the hologram is done
      return;
    }
    s.contributions[atoms[k]] += w;
  }
}

}  // namespace

extern "C" {

KPX_API int DB_CT_HOLO_CONTRIB(CtTable *ct, HoloParams *parameters, int binCount, const double *binWeights, void *,
                               void *, int *atomCount, double **contributions) {
  // Cleared before validation, so every failure leaves a zero count and a null array.
  if (atomCount != nullptr) *atomCount = 0;
  if (contributions != nullptr) *contributions = nullptr;
  if (ct == nullptr || parameters == nullptr || parameters->length < 1 || atomCount == nullptr ||
      contributions == nullptr || (binCount > 0 && binWeights == nullptr)) {
    UTL_ERROR_SET("DB_CT", "HOLO", "ERROR", "INVALID_ARGUMENT", kContrib);
    return 0;
  }
  ContribState &s = gContrib;
  s = ContribState{};
  s.binCount = binCount;
  s.weights = binWeights;
  if (!DB_CT_GET_CT_ATTR(ct, CtCtNumAtoms, &s.atomCount)) {
    UTL_ERROR_ADD_TRACE(kContrib);
    return 0;
  }
  // Zero-filled because the callback only adds; the extra element keeps the request non-empty for
  // a CT without atoms.
  s.contributions = (double *)UTL_DMEM_CALLOC((size_t)s.atomCount + 1, sizeof(double), __FILE__, __LINE__);
  if (s.contributions == nullptr) {
    UTL_ERROR_ADD_TRACE(kContrib);
    return 0;
  }
  int ok = utlGuardAlloc(kContrib, 0, [&] {
    // The generator needs somewhere to count bins; these counts are discarded.
    std::vector<unsigned int> scratch((size_t)parameters->length, 0u);
    DB_CT_HOLO_CONTRIB_FUNC(contribute);
    int generated = DB_CT_HOLO_GENERATE(ct, scratch.data(), parameters);
    DB_CT_HOLO_CONTRIB_FUNC(nullptr);
    return generated;
  });
  if (ok && s.badIndex) {
    fprintf(stderr, "Serious error - should not happen: in ct_holo_contribs\n");
    UTL_ERROR_SET("DB_CT", "HOLO", "ERROR", "INVALID_ATOM_INDEX", kContrib);
    ok = 0;
  }
  if (!ok) {
    UTL_ERROR_PUSH();
    UTL_DMEM_FREE(s.contributions, __FILE__, __LINE__);
    UTL_ERROR_POP();
    s = ContribState{};
    UTL_ERROR_ADD_TRACE(kContrib);
    return 0;
  }
  *atomCount = s.atomCount;
  *contributions = s.contributions;
  // The array now belongs to the caller, so the static state drops its pointer without freeing.
  s = ContribState{};
  return 1;
}

}  // extern "C"
