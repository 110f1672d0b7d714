"""Calling kpxchem from Python through ctypes: ethanol read, numbered
canonically, written back, and weighed.

    python3 kpx_ctypes.py <prefix>/lib/libkpxchem.so

The library's RUNPATH finds librarozoduz and liborvi2 beside it, and ctypes
looks names up in those too (UTL_DMEM_FREE is one of them). Every pointer
type is declared, since ctypes otherwise takes a C int and cuts pointers.
"""
import ctypes
import sys

kpx = ctypes.CDLL(sys.argv[1] if len(sys.argv) > 1 else "libkpxchem.so")
kpx.DB_IMPORT_KPX.argtypes = [ctypes.c_char_p]
kpx.DB_IMPORT_KPX.restype = ctypes.c_void_p  # CtTable *, NULL on a syntax error
kpx.DB_CT_UNIQ.argtypes = [ctypes.c_void_p]
kpx.DB_CT_KPX_GENERATE.argtypes = [ctypes.c_void_p]
kpx.DB_CT_KPX_GENERATE.restype = ctypes.c_void_p  # char * from the tracked heap: free it below
kpx.DB_CT_GET_MOL_WEIGHT.argtypes = [ctypes.c_void_p]
kpx.DB_CT_GET_MOL_WEIGHT.restype = ctypes.c_double
kpx.UTL_DMEM_FREE.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
kpx.DB_CT_DELETE_CT.argtypes = [ctypes.c_void_p]

ct = kpx.DB_IMPORT_KPX(b"CH3CH2OH")
if not ct:
    sys.exit("not read")
kpx.DB_CT_UNIQ(ct)
text = kpx.DB_CT_KPX_GENERATE(ct)
print("canonical", ctypes.string_at(text).decode())
print("weight %.3f" % kpx.DB_CT_GET_MOL_WEIGHT(ct))
kpx.UTL_DMEM_FREE(text, b"kpx_ctypes.py", 0)
kpx.DB_CT_DELETE_CT(ct)
