// Volume-scoring settings and the two energies of one atom against a list of
// volume spheres. The settings are read once per process, at the first use.
// This file keeps its state to itself, so a test may build it in.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "srch3_geometry_internal.h"

namespace {

// A set variable as a double; false when unset.
bool readDouble(const char *name, double *value) {
  // An unset variable leaves the value as it was. Text that is not a number reads as 0, which the
  // callers' range checks then handle.
  const char *text = std::getenv(name);
  if (text == nullptr) return false;
  *value = std::atof(text);
  return true;
}

// The fallback applies only to an unset variable. A set value under 1.08 turns into -1, which
// disables that grid size.
double gridRadius(const char *name, double fallback) {
  double value = fallback;
  if (readDouble(name, &value) && value < 1.08) value = -1.0;
  return value;
}

// Starts each setting at its default and replaces it only by a value its check accepts. The checks
// across settings come after the values they compare.
Srch3VolumeSettings readSettings() {
  Srch3VolumeSettings s{};
  double value = 0.0;
  s.spatialDerivative = 0.9;
  if (readDouble("OLVANA_SPATIAL_DERIV", &value)) s.spatialDerivative = value >= 0.0 && value <= 1.0 ? value : 0.9;
  s.spatialDistEnergy = 1.0;
  if (readDouble("OLVANA_SPATIAL_DIST_ENERGY", &value))
    s.spatialDistEnergy = value >= 0.0 && value <= 1.0 ? value : 1.0;
  const char *old = std::getenv("OLVANA_OLD_VOL");
  // Unset or a nonzero number selects the softness energy; 0 selects the edge energy.
  s.softnessEnergy = old == nullptr ? 1 : std::atoi(old) != 0;
  s.dynamicGridSize = 0.1;
  // Values from 0 up to 0.001 are raised to 0.001. A negative value is kept and stops the per-atom
  // records from being built.
  if (readDouble("DYNAMIC_GRID_SIZE", &value)) s.dynamicGridSize = value >= 0.0 && value < 0.001 ? 0.001 : value;
  // Slightly more than the distance an atom may move before its record is rebuilt, 0.102 against
  // 0.1, so a sphere that comes into range during such a move is already recorded.
  s.cacheRadius = s.dynamicGridSize * 1.02;
  s.gridBig = gridRadius("GRID_VDW_BIG", 2.21);
  s.gridSmall = gridRadius("GRID_VDW_SMALL", 1.6);
  // Keeps the larger radius in gridBig: a lone smaller one moves up, and a reversed pair is
  // swapped. GRID_VDW_BIG at 1.5 beside the default 1.6 gives 1.6 and 1.5.
  if (s.gridBig < 0.0 && s.gridSmall > 0.0) {
    s.gridBig = s.gridSmall;
    s.gridSmall = -1.0;
  } else if (s.gridBig > 0.0 && s.gridSmall > s.gridBig) {
    double larger = s.gridSmall;
    s.gridSmall = s.gridBig;
    s.gridBig = larger;
  }
  s.edge = 0.2;
  if (readDouble("VOLUME_EDGE", &value) && value >= 0.0) {
    s.edge = value;
    std::fprintf(stderr, "VOLUME_EDGE = %6.3lf \n", value);
  }
  s.energy = 1.0;
  if (readDouble("VOLUME_ENERGY", &value) && value > 0.0) {
    s.energy = value;
    std::fprintf(stderr, "VOLUME_ENERGY= %6.3lf \n", value);
  }
  bool softnessGiven = false;
  s.miss = 0.98;
  if (readDouble("VOLUME_MISS", &value)) {
    if (value > 0.1 && value <= 1.0) {
      s.miss = value;
      softnessGiven = true;
      std::fprintf(stderr, "VOLUME_MISS = %6.3lf \n", value);
    } else {
      std::fprintf(stderr, "Value from VOLUME_MISS is too small below 0.1 or too large above 1.0 %6.3lf \n", value);
    }
  }
  s.softness = 0.9;
  if (readDouble("VOLUME_SOFTNESS", &value)) {
    if (value > 0.1) {
      s.softness = value;
      softnessGiven = true;
    } else {
      std::fputs("Value from VOLUME_SOFTNESS is too small below 0.1 \n", stderr);
    }
  }
  s.hitSoftness = 1.0;
  if (readDouble("VOLUME_HIT_SOFTNESS", &value)) {
    if (value > 0.1) {
      s.hitSoftness = value;
      softnessGiven = true;
    } else {
      std::fputs("Value from VOLUME_HIT_SOFTNESS is too small below 0.1 \n", stderr);
    }
  }
  s.coreRadius = 10.0;
  if (readDouble("VOLUME_CORE_RADIUS", &value)) {
    // A negative radius is accepted on purpose of its own: the core tests run only for a positive
    // one, so it switches them off.
    if (value >= 0.1 || value < 0.0) {
      s.coreRadius = value;
      softnessGiven = true;
    } else {
      std::fputs("Value from VOLUME_CORE_RADIUS is too small below 0.1, set negative to allow anything to hit.\n",
                 stderr);
    }
  }
  if (softnessGiven) {
    std::fprintf(stderr, "# VOLUME_SOFTNESS = %6.4lf  VOLUME_HIT_SOFTNESSS = %6.4lf   VOLUME_CORE_RADIUS  = %6.3lf \n",
                 s.softness, s.hitSoftness, s.coreRadius);
    double difference = s.hitSoftness - s.softness;
    // In doubles 1.0 - 0.9 comes out just under 0.1, so a limit of exactly 0.1 would refuse the
    // default pair.
    if (difference < 0.09) {
      // The library does not end its host's process: the pair goes back to
      // its defaults and every compilation with volumes fails instead.
      std::fprintf(stderr, "VOLUME_HIT_SOFTNESS must larger than VOLUME_SOFTNESS by 0.1 or more. diff: %6.3lf\n",
                   difference);
      s.softness = 0.9;
      s.hitSoftness = 1.0;
      s.inconsistentSoftness = 1;
    }
  }
  const char *squared = std::getenv("OLVANA_DOF_SQUARED");
  s.dofSquared = squared == nullptr ? 1 : std::atoi(squared) != 0;
  // Chosen once here, so the update calls through the pointer and does not test the setting for
  // each atom.
  s.energyFn = s.softnessEnergy ? srch3SoftnessEnergy : srch3EdgeEnergy;
  return s;
}

double distance(const double *a, const double *b) {
  double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  double squared = dx * dx + dy * dy + dz * dz;
  return squared <= 1e-12 ? 0.0 : std::sqrt(squared);
}

// Records near spheres while the energy walks its list.
struct Recorder {
  Srch3VolumeAtomCache *record;
  // False while an existing record is being replayed: the list being walked is then the record's
  // own, and writing to it would destroy it.
  bool on;
  Recorder(Srch3VolumeAtomCache *r, int rebuild, const double *atom, const Srch3VolumeSettings &s)
      : record(r), on(r != nullptr && rebuild != 0 && s.dynamicGridSize >= 0.0) {
    if (!on) return;
    record->valid = rebuild;
    for (int k = 0; k < 3; ++k) record->position[k] = atom[k];
    record->count = 0;
  }
  void add(int sphere) {
    // Spheres beyond the capacity are dropped; finish notices this by the full count.
    if (on && record->count < kSrch3CacheSpheres) record->spheres[record->count++] = sphere;
  }
  int finish() {
    if (record == nullptr) return 0;
    if (!on) return record->count;
    // A full record may have lost spheres, so it is thrown away even if it fits exactly. With
    // valid at 0 the next update walks the candidate list again.
    if (record->count >= kSrch3CacheSpheres) {
      // Too many near spheres to be worth a record.
      record->count = 0;
      record->valid = 0;
      return 0;
    }
    // The last number is negated to end the list, the same mark the energy functions look for in
    // any list. A count of 0 stays valid and means that no sphere is near.
    if (record->count > 0) record->spheres[record->count - 1] = -record->spheres[record->count - 1];
    return record->count;
  }
};

}  // namespace

// The static is initialised once, even with several threads, so later changes of the environment
// have no effect.
const Srch3VolumeSettings &srch3VolumeSettings() {
  static const Srch3VolumeSettings settings = readSettings();
  return settings;
}

extern "C" void getOlvanaVolumeGridSizes(double *larger, double *smaller) {
  const Srch3VolumeSettings &s = srch3VolumeSettings();
  if (larger != nullptr) *larger = s.gridBig;
  if (smaller != nullptr) *smaller = s.gridSmall;
}

// Adds the square of how far reach / distance exceeds the softness. With reach 3.2 and softness
// 0.9, distance 3.2 gives ratio 1.0 and adds 0.01, while distance 4.0 gives 0.8 and adds nothing.
// A ratio above 1, a true overlap, also sets state 3.
int srch3SoftnessEnergy(const PdVolumeConstraint *volume, const int *list, const double *atom, double atomRadius,
                        Srch3VolumeAtomCache *record, int rebuild, Srch3VolumeSlot *slot) {
  const Srch3VolumeSettings &s = srch3VolumeSettings();
  Recorder recorder(record, rebuild, atom, s);
  for (const int *entry = list; entry != nullptr; ++entry) {
    int p = std::abs(*entry);
    const double *centre = volume->coordinates + 3 * (p - 1);
    double reach = atomRadius + srch3PointRadius(volume, p - 1);
    double d = distance(atom, centre);
    // An atom on the centre gets a huge ratio whose square, 1e200, still fits a double.
    double ratio = d < 1e-10 ? 1e100 : reach / d;
    if (ratio > 1.0) slot->state = 3;
    double over = ratio - s.softness;
    if (over > 0.0) slot->energy += over * over;
    double nearest = d - s.cacheRadius;
    // Tests the sphere as if the atom were already cacheRadius nearer, so the record stays
    // complete for small moves.
    if (reach / (nearest > 1e-10 ? nearest : 1e-10) - s.softness > 0.0) recorder.add(p);
    if (*entry < 0) break;
  }
  return recorder.finish();
}

// Adds a penalty inside the radii plus the edge, weighted by the sphere's radius. Atom and sphere
// of 1.5 with edge 0.2 give limit 3.2; at distance 3.0, t is about -0.067 and the energy about
// 0.0067.
int srch3EdgeEnergy(const PdVolumeConstraint *volume, const int *list, const double *atom, double atomRadius,
                    Srch3VolumeAtomCache *record, int rebuild, Srch3VolumeSlot *slot) {
  const Srch3VolumeSettings &s = srch3VolumeSettings();
  Recorder recorder(record, rebuild, atom, s);
  for (const int *entry = list; entry != nullptr; ++entry) {
    int p = std::abs(*entry);
    double r = srch3PointRadius(volume, p - 1);
    double d = distance(atom, volume->coordinates + 3 * (p - 1));
    double limit = atomRadius + r + s.edge;
    double x = d - limit;
    if (x < 0.0) {
      // State 3 needs a deeper contact than the energy does: with both radii 1.5 and miss 0.98 it
      // starts below 2.97, so distance 3.0 costs energy only. The core radius caps the part a
      // large sphere contributes.
      if (s.coreRadius > 0.0 && d < atomRadius + r &&
          d + 1e-10 < (s.coreRadius < r ? s.coreRadius : r) * s.miss + atomRadius)
        slot->state = 3;
      double t = 1.0 - (limit + 1e-10) / (d + 1e-10);
      slot->energy += t * t * r * s.energy;
    }
    if (x < s.cacheRadius) recorder.add(p);
    if (*entry < 0) break;
  }
  return recorder.finish();
}
