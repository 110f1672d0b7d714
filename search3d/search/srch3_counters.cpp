// Stop flag, counters and settings shared by the steps of the 3D search; a
// file of definitions only, so that a test may build the steps in.
#include "srch3_fit_internal.h"
#include "srch3_geometry_internal.h"

int gSrch3Stop = 0;
int gSrch3HitRecorded = 0;
int gSrch3Candidates = 0;
int gSrch3Iterations = 0;

Srch3Environment gSrch3Environment{};
double gSrch3TargetScale = 1.0;
Srch3PartialState gSrch3Partial{};

int gSrch3CurrentNode = 0;
double gSrch3DeviationSum = 0.0;
int gSrch3DeviationCount = 0;
double gSrch3SpatialSum = 0.0;
int gSrch3SpatialCount = 0;
long gSrch3Measurements = 0;
long gSrch3CachedAnswers = 0;
int gSrch3FitConstraints = 0;
int gSrch3FitStage = 0;
