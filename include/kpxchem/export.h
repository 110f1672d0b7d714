/* Export macro of the kpxchem interface. */
#ifndef KPXCHEM_EXPORT_H
#define KPXCHEM_EXPORT_H

#if defined(KPX_BUILDING)
#define KPX_API __attribute__((visibility("default")))
#else
#define KPX_API
#endif

#endif
