// 1. Parse: the KPX reader, full and fast, against the toolkits' SMILES
// readers.
#include "peers.h"

namespace peers {

// Times every reader over the same set and builds three rows from the results. The two kpxchem
// readers run through forkedStep and hand back only numbers, while RDKit and Open Babel are timed
// in this process. The later rows copy figures out of the first one, so raw has to be complete
// before san and quick are built.
std::vector<Row> parseRows(const Toolkits &set) {
  size_t n = set.kpx.size();
  KpxStep kpx = forkedStep(
      [&] {
        int failed = 0;
        double seconds = bestSeconds([&] {
          // The timed body runs several times; without this reset, 2 refusals a pass would add up
          // to 6 over three passes.
          failed = 0;
          for (const std::string &text : set.kpx) {
            CtTable *ct = readKpx(text);
            failed += ct == nullptr;
            DB_CT_DELETE_CT(ct);
          }
        });
        return std::vector<double>{seconds, (double)failed};
      },
      2);
  KpxStep fast = forkedStep(
      [&] {
        double seconds = bestSeconds([&] {
          for (const std::string &text : set.kpx) {
            CtTable *ct = DB_IMPORT_KPX_FAST(text.c_str(), 1);
            // Refusals are cleared but not counted here, so this step returns its seconds alone
            // and the quick row carries no refusal note.
            if (ct == nullptr) UTL_ERROR_CLEAR();
            DB_CT_DELETE_CT(ct);
          }
        });
        return std::vector<double>{seconds};
      },
      1);
  double rdRaw = bestSeconds([&] {
    for (const std::string &smiles : set.smiles) delete readRdkit(smiles, false);
  });
  double rdSan = bestSeconds([&] {
    for (const std::string &smiles : set.smiles) delete readRdkit(smiles, true);
  });
  OpenBabel::OBConversion conversion;
  conversion.SetInFormat("smi");
  double ob = bestSeconds([&] {
    for (const std::string &smiles : set.smiles) {
      OpenBabel::OBMol mol;
      readBabel(conversion, mol, smiles);
    }
  });
  Row raw{"1. parse",  "mol/s",
          -1,          rate(n, rdRaw),
          rate(n, ob), true,
          3,           "",
          0,           "KPX (hydrogens as atoms) against SMILES; RDKit without sanitisation"};
  takeRate(raw, kpx, n);
  if (kpx.done && kpx[1] > 0) raw.note += "; kpxchem refused " + std::to_string((long)kpx[1]);
  // Has to come before quick is built, which copies raw.against and raw.best; until here they are
  // empty and 0.
  pickBest(raw);
  Row san{"1. parse, RDKit sanitised", "mol/s", raw.kpx, rate(n, rdSan), raw.babel, true, 0, "", 0, ""};
  pickBest(san);
  Row quick{"1. parse, DB_IMPORT_KPX_FAST(1)",
            "mol/s",
            -1,
            raw.rdkit,
            raw.babel,
            true,
            0,
            raw.against,
            raw.best,
            "for reference only; the target is for DB_IMPORT_KPX"};
  takeRate(quick, fast, n);
  return {raw, san, quick};
}

}  // namespace peers
