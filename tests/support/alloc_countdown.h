// The tracked heap's failure countdown, compiled into the base library only
// when the build has KPX_ALLOC_COUNTDOWN on (the release library neither has
// nor exports these names). Test programs of such a build see the macro
// KPX_ALLOC_COUNTDOWN; without it the countdown is absent and the sweeps skip.
#ifndef KPX_TESTS_SUPPORT_ALLOC_COUNTDOWN_H
#define KPX_TESTS_SUPPORT_ALLOC_COUNTDOWN_H

#ifdef KPX_ALLOC_COUNTDOWN
#ifdef __cplusplus
extern "C" {
#endif
// n >= 1: the n-th allocation from now fails; with staysShort every one
// after it fails too, otherwise that one alone. n = 0 switches it off.
// Counts the tracked heap's allocations, resizes and the test program's
// operator new (support/failing_new.h), in the order they are made.
void UTL_DMEM_COUNTDOWN_SET(long n, int staysShort);
// How many allocations have failed since the last SET.
long UTL_DMEM_COUNTDOWN_FAILURES(void);
// Counts one allocation made outside the tracked heap: 1 when it must fail.
int UTL_DMEM_COUNTDOWN_TAKE(void);
#ifdef __cplusplus
}
#endif
#endif

#endif
