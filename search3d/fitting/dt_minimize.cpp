// Steepest descent over the variable torsions and, in numerical-derivative
// mode, the rigid body: analytic gradients of the slot's own terms or central
// differences of a caller's score, a line search whose step grows after runs
// of successes and halves after runs of short searches.
#include <math.h>
#include <string.h>

#include <new>
#include <vector>

#include "dt_internal.h"
#include "kpxchem/search3d/dt.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

namespace {

const char kMinimize[] = "DB_DT_MINIMIZE_STEEPEST";
constexpr double kThirtyDegrees = 0.5235987755982988;
// Divides translation components when the step is scaled, so translations are held to smaller
// moves than turns: at the initial step of 0.5236, a translation that dominates the gradient moves
// 0.5236 * 0.2618 = 0.137.
constexpr double kTranslationScale = 0.2617993877991494;  // pi / 12
constexpr double kProbe = 0.001;

// Process-wide, grown on demand and kept.
struct MinimizeScratch {
  // Once set, later calls reuse `settings`, so a change of the environment during the process has
  // no effect.
  bool environmentRead = false;
  DtMinimizeSettings settings{};
  std::vector<double> direction;
  std::vector<double> bestAngles;
  double bestRotation[9];
  double bestCentre[3];
  double bestTranslation[3];
  double bestScore;
};
UtlLifelong<MinimizeScratch> gMinimize;

// A null flag never stops the run. Relaxed order is enough because only the flag's own value
// matters here.
bool stopped(const int *stop) { return stop != nullptr && __atomic_load_n(stop, __ATOMIC_RELAXED) != 0; }

const int kAxes[3] = {'X', 'Y', 'Z'};

// The state of one call: borrowed pointers plus a reference to the process-wide scratch.
// `haveBest` starts false for each run, so a pose left in the scratch by an earlier run is not
// restored.
struct Run {
  DtSupport *dt;
  int *status;
  const int *stop;
  DbDtScoreFn fn;
  void *arg;
  bool numerical;
  int torsionVariables;  // 0 unless torsions vary
  int rigidVariables;    // 6 when the rigid body varies
  int terms;
  int constantTerms;
  MinimizeScratch &s;
  bool haveBest = false;

  // Direction and gradient arrays hold the torsions first, then the turns about X, Y and Z, then
  // the three translations.
  int variables() const { return torsionVariables + rigidVariables; }

  // Numerical mode: the callback's score with the callback's status.
  int score(double *value, int *answer) {
    // A positive count turns the sum into a mean: sum 6 with count 3 gives 2. With count 0 the sum
    // is taken as it stands.
    double sum = 0.0;
    int count = 0;
    if (!fn(dt, &sum, answer, &count, arg)) return 0;
    *value = count > 0 ? sum / count : sum;
    return 1;
  }

  // The current value: the mean term value (status 1 when one term is
  // unsatisfied) or the callback's score and status.
  int value(double *f) {
    if (numerical) return score(f, status);
    double total = 0.0;
    int all = 1;
    for (int i = 0; i < terms; ++i) {
      double v;
      int satisfied;
      if (!DB_DT_GET_FUNCTION_VALUE(dt, i, 0, &v, nullptr, &satisfied)) return 0;
      total += v;
      if (!satisfied) all = 0;
    }
    *f = terms > 0 ? total / terms : 0.0;
    *status = all ? 0 : 1;
    return 1;
  }

  // Needs `bestAngles` already sized, which minimize does only in numerical mode; both callers
  // test for that mode first.
  int saveBest(double f) {
    if (!DB_DT_GET_ROT_BOND_VALS(dt, s.bestAngles.data())) return 0;
    DB_DT_GET_ROTTRANS(dt, s.bestRotation, s.bestCentre, s.bestTranslation);
    s.bestScore = f;
    haveBest = true;
    return 1;
  }

  // Central difference of the score for one probe (turn, score, turn back
  // twice as far, score, back to the reference).
  template <class Turn>
  int difference(Turn turn, double *out) {
    // The callback's status goes to `ignored`, so a probe cannot change the run's status. Scores
    // of 5.004 and 5.000 give 0.004 / 0.002 = 2. The reset returns to the reference exactly,
    // without the rounding of a third turn.
    double plus, minus;
    int ignored;
    if (!turn(kProbe) || !score(&plus, &ignored) || !turn(-2.0 * kProbe) || !score(&minus, &ignored) ||
        !DB_DT_RESET_TO_REFERENCE(dt))
      return 0;
    *out = (plus - minus) / (2.0 * kProbe);
    return 1;
  }

  int gradient(double *g) {
    int n = variables();
    for (int i = 0; i < n; ++i) g[i] = 0.0;
    if (!numerical) {
      // Derivatives are summed over the terms while value() takes their mean. The direction is
      // rescaled afterwards, so the term count affects only the tolerance test.
      for (int i = 0; i < terms; ++i)
        for (int v = 0; v < torsionVariables; ++v) {
          double d;
          int inside;
          if (!DB_DT_GET_DERIVATIVES(dt, i, v, &d, &inside)) return 0;
          // `inside` belongs to the whole term, not to one variable, so the remaining variables
          // would add nothing either.
          if (inside) break;
          g[v] += d;
        }
      return 1;
    }
    // Makes the current conformation the one that each difference returns to; without it the
    // probes would reset to an older pose.
    if (!DB_DT_SET_REFERENCE(dt)) return 0;
    for (int v = 0; v < torsionVariables; ++v)
      if (!difference([&](double d) { return DB_DT_MODIFY_ONE_ROT_BOND(dt, v, d); }, &g[v])) return 0;
    // Runs three times or not at all. With 5 torsion variables, k = 1 fills g[6] (turn about Y)
    // and g[9] (shift along Y).
    for (int k = 0; k < rigidVariables / 2; ++k) {
      double *rotation = &g[torsionVariables + k], *translation = &g[torsionVariables + 3 + k];
      if (!difference([&](double d) { return DB_DT_MODIFY_ROTATION(dt, kAxes[k], d); }, rotation) ||
          !difference([&](double d) { return DB_DT_MODIFY_TRANSLATION(dt, kAxes[k], d); }, translation))
        return 0;
    }
    return 1;
  }

  // Moves by the direction times sign; the rotations undone in reverse order.
  int move(double *direction, double sign) {
    // The torsion call takes a whole array and no sign, so the entries are negated in place and
    // restored before the result is checked. The caller's direction is therefore intact even on
    // failure.
    if (torsionVariables > 0) {
      if (sign < 0)
        for (int v = 0; v < torsionVariables; ++v) direction[v] = -direction[v];
      int ok = DB_DT_MODIFY_ROT_BONDS(dt, direction);
      if (sign < 0)
        for (int v = 0; v < torsionVariables; ++v) direction[v] = -direction[v];
      if (!ok) return 0;
    }
    if (rigidVariables == 0) return 1;
    const double *rotation = direction + torsionVariables, *translation = rotation + 3;
    for (int i = 0; i < 3; ++i) {
      // Turns about different axes do not commute, so X, Y, Z is undone as Z, Y, X. Translations
      // add up, and their order does not matter.
      int k = sign > 0 ? i : 2 - i;
      if (!DB_DT_MODIFY_ROTATION(dt, kAxes[k], sign * rotation[k])) return 0;
    }
    for (int k = 0; k < 3; ++k)
      if (!DB_DT_MODIFY_TRANSLATION(dt, kAxes[k], sign * translation[k])) return 0;
    return 1;
  }

  // Every constant term satisfied (no motion can change a rigid distance).
  int constantsSatisfied(int *all) {
    *all = 1;
    // Stops at the first unsatisfied term, leaving `*all` at 0. With no constant terms the answer
    // stays 1.
    for (int i = 0; i < constantTerms && *all; ++i) {
      double v;
      if (!DB_DT_GET_FUNCTION_VALUE(dt, i, 1, &v, nullptr, all)) return 0;
    }
    return 1;
  }

  int descend(const DtMinimizeLimits &limits, double f, int *counter);
};

// The iterations (steps 5a to 5f); *k the counter, 0 while no gradient was
// taken. Returns 0 on a failing call.
int Run::descend(const DtMinimizeLimits &limits, double f, int *counter) {
  double step = kThirtyDegrees;
  // `growth` is the number of doublings still allowed. Each halving adds one and each doubling
  // takes one, so step = 30 degrees * 2^(2 - growth) and cannot exceed 120 degrees. As k starts at
  // 1, a limit of 20 allows at most 19 gradients.
  int k = 1, growth = 2, shortSearches = 0, sinceBest = 0, n = variables();
  double *direction = s.direction.data();
  *counter = 0;
  while (k < limits.maxIterations) {
    // A stop is reported through status 2 and is not a failure, hence the return of 1.
    if (stopped(stop)) {
      *status = 2;
      return 1;
    }
    if (!gradient(direction)) return 0;
    *counter = k;
    double scale = 0.0;
    for (int i = 0; i < n; ++i) {
      double size = fabs(direction[i]);
      if (i >= torsionVariables + 3) size /= kTranslationScale;
      if (size > scale) scale = size;
    }
    // A flat gradient cannot give a direction whatever the tolerance.
    if (scale < limits.tolerance || scale == 0.0) return 1;
    // Scales the largest component to the step and points downhill: gradient (3, -1.5) with step
    // 0.5236 becomes (-0.5236, 0.2618).
    for (int i = 0; i < n; ++i) direction[i] *= -step / scale;
    int successes = 0, doublings = 0;
    for (;;) {
      if (stopped(stop)) {
        *status = 2;
        return 1;
      }
      if (!move(direction, 1.0)) return 0;
      double g;
      if (!value(&g)) return 0;
      // Only poses with status 3 are kept as best, and only when they beat the best score so far.
      if (numerical && *status == 3 && g < s.bestScore) {
        if (!saveBest(g)) return 0;
        sinceBest = 0;
      }
      // Statuses 1 and 3 continue the search; any other, such as 0 for satisfied, ends it with the
      // trial move still applied.
      if (*status != 1 && *status != 3) return 1;
      // A relative change below 1e-8 counts as converged, for a slight rise as well as a slight
      // fall.
      if (fabs(f / g - 1.0) < 1e-8) return 1;
      // No gain: the trial is undone, so the conformation again matches f.
      if (g >= f) {
        if (!move(direction, -1.0)) return 0;
        if (successes > 0) {
          // Rates the finished search: one success counts as short, two take back one short
          // search, more clear the tally. With resetCount 4, five net short searches halve the
          // step.
          if (successes == 1)
            ++shortSearches;
          else if (successes == 2) {
            if (shortSearches > 0) --shortSearches;
          } else
            shortSearches = 0;
          if (shortSearches > limits.resetCount) {
            step /= 2.0;
            ++growth;
            shortSearches = 0;
          }
          break;
        }
        // Nothing gained yet in this direction, so the pose is still the one the gradient was
        // taken at; the same direction is retried at half length. From 30 degrees, 26 halvings
        // bring the step below 1e-8.
        step /= 2.0;
        for (int i = 0; i < n; ++i) direction[i] /= 2.0;
        ++growth;
        if (step < 1e-8) {
          if (*status == 0) *status = 1;
          return 1;
        }
        shortSearches = 0;
        continue;
      }
      f = g;
      // With stepCount 8, the ninth success in a row gets past this line and may lengthen the
      // step.
      if (++successes <= limits.stepCount) continue;
      if (growth > 0) {
        for (int i = 0; i < n; ++i) direction[i] *= 2.0;
        step *= 2.0;
        --growth;
      } else {
        // When no doubling is left, a long run of successes uses up an extra iteration instead.
        ++k;
      }
      shortSearches = 0;
      // A direction gets two further rounds before a fresh gradient is taken: with stepCount 8, at
      // most 27 accepted moves.
      if (doublings < 2) {
        ++doublings;
        successes = 0;
        continue;
      }
      break;
    }
    // Ends the run once 21 searches have finished since the best was stored, the one that found it
    // included.
    if (haveBest && ++sinceBest > 20) return 1;
    ++k;
    *counter = k;
  }
  if (*status == 0) *status = 1;
  return 1;
}

int minimize(DtSupport *dt, int *status, int *stop, double tolerance, int maxIterations, DbDtScoreFn fn, void *arg,
             int *iterations) {
  MinimizeScratch &s = gMinimize.object;
  if (!s.environmentRead) {
    s.settings = dbDtReadMinimizeEnvironment();
    s.environmentRead = true;
  }
  DtMinimizeLimits limits = dbDtMinimizeLimits(s.settings, tolerance, maxIterations);
  // Storing these back leaves later calls unchanged: without a mode they equal the settings, and
  // each mode replaces both counts.
  s.settings.stepCount = limits.stepCount;
  s.settings.resetCount = limits.resetCount;
  int variables, terms, constantTerms, numerical;
  if (!DB_DT_GET_COUNTS(dt, &variables, &terms, &constantTerms, &numerical)) return 0;
  Run run{dt, status, stop, fn, arg, numerical != 0, dt->varyTorsions ? variables : 0, dt->varyRigidBody ? 6 : 0,
          terms, constantTerms, s};
  if (run.numerical && fn == nullptr) {
    dbDtArgFail(kMinimize);
    return 0;
  }
  if (s.direction.size() < (size_t)run.variables() + 10) s.direction.resize((size_t)run.variables() + 10);
  if (run.numerical) {
    if (!DB_DT_SET_REFERENCE(dt)) return 0;
    // Sized by the full variable count, not `torsionVariables`, because the restore below passes
    // that many angles even when torsions are held fixed.
    if (s.bestAngles.size() < (size_t)variables + 20) s.bestAngles.resize((size_t)variables + 20);
  }
  *status = 0;
  int all;
  // Checked before any move: no descent could repair an unsatisfied constant term, so the call
  // ends with status 1 and 0 iterations.
  if (!run.constantsSatisfied(&all)) return 0;
  if (!all) {
    *status = 1;
    return 1;
  }
  if (!run.numerical && terms == 0) return 1;
  // The analytic gradient covers torsions only, so a varying rigid body needs numerical mode.
  if (!run.numerical && dt->varyRigidBody) {
    UTL_ERROR_SET("DB_DT", "MINIMIZE", "ERROR", "ROT_TRANS_IN_ANAL_DERIV_MODE", kMinimize);
    return 0;
  }
  double f;
  if (!run.value(&f)) return 0;
  // Replaces the score left by an earlier run, so the first acceptable pose is taken whatever its
  // score below 1e100.
  s.bestScore = 1e100;
  if (run.numerical && *status == 3 && !run.saveBest(f)) return 0;
  int k = 0;
  // A start that is already satisfied (0) or stopped (2) is left as it is.
  if (*status != 2 && *status != 0 && !run.descend(limits, f, &k)) return 0;
  // A satisfied end (0) stays: the best kept is only an acceptable one.
  if (run.haveBest && *status != 3 && *status != 0) {
    // A run ending unsatisfied or stopped goes back to the best acceptable pose and reports 0.
    if (!DB_DT_SET_ROT_BONDS(dt, variables, s.bestAngles.data())) return 0;
    DB_DT_SET_ROTTRANS(dt, s.bestRotation, s.bestCentre, s.bestTranslation);
    *status = 0;
  } else if (*status == 3) {
    *status = 0;
  }
  *iterations = k;
  return 1;
}

}  // namespace

KPX_API int DB_DT_MINIMIZE_STEEPEST(DtSupport *dt, int *status, int *stop, double tolerance, int maxIterations,
                                    int /*reserved*/, DbDtScoreFn fn, void *arg, int *iterations) {
  if (!dbDtCheckBound(dt, kMinimize)) return 0;
  // `stop` may be null, and `fn` is required only in numerical mode, which minimize checks once
  // the counts are known.
  if (status == nullptr || iterations == nullptr) {
    dbDtArgFail(kMinimize);
    return 0;
  }
  *iterations = 0;
  int ok = utlGuardAlloc(
      kMinimize, 0, [&] { return (int)minimize(dt, status, stop, tolerance, maxIterations, fn, arg, iterations); });
  if (!ok) UTL_ERROR_ADD_TRACE(kMinimize);
  return ok;
}
