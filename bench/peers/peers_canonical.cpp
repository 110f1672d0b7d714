// 2. Parse + canonical text: the reader, canonical numbering and the KPX
// writer against the toolkits' canonical SMILES.
#include <GraphMol/SmilesParse/SmilesWrite.h>

#include "peers.h"

namespace peers {

// Both toolkits are timed here, in the parent, while kpxchem's loop runs in a forked child that
// hands back two numbers, seconds and failures. Each rate divides the full n by the seconds, so a
// text that fails still counts as an item and the failures are told in the note.
Row canonicalRow(const Toolkits &set) {
  size_t n = set.kpx.size();
  KpxStep kpx = forkedStep(
      [&] {
        int failed = 0;
        double seconds = bestSeconds([&] {
          // Starts over in each run, since bestSeconds may repeat the work: 2 failures over three
          // runs would otherwise be reported as 6.
          failed = 0;
          for (const std::string &text : set.kpx) {
            CtTable *ct = readKpx(text);
            // The && stops at the first step that fails, so a null out stands for a failed read,
            // numbering or write alike, counted once.
            char *out = ct != nullptr && DB_CT_UNIQ(ct) ? DB_CT_KPX_GENERATE(ct) : nullptr;
            if (out == nullptr) {
              UTL_ERROR_CLEAR();
              ++failed;
            } else {
              UTL_DMEM_FREE(out, __FILE__, __LINE__);
            }
            DB_CT_DELETE_CT(ct);
          }
        });
        return std::vector<double>{seconds, (double)failed};
      },
      2);
  int rdFailed = 0, obFailed = 0;
  double rd = bestSeconds([&] {
    rdFailed = 0;
    for (const std::string &smiles : set.smiles) {
      std::unique_ptr<RDKit::RWMol> mol(readRdkit(smiles, true));
      if (mol == nullptr || RDKit::MolToSmiles(*mol).empty()) ++rdFailed;
    }
  });
  OpenBabel::OBConversion conversion;
  conversion.SetInAndOutFormats("smi", "can");
  double ob = bestSeconds([&] {
    obFailed = 0;
    for (const std::string &smiles : set.smiles) {
      OpenBabel::OBMol mol;
      if (!readBabel(conversion, mol, smiles) || conversion.WriteString(&mol).empty()) ++obFailed;
    }
  });
  Row row{"2. parse + canonical text",
          "mol/s",
          -1,
          rate(n, rd),
          rate(n, ob),
          true,
          2,
          "",
          0,
          "DB_IMPORT_KPX + DB_CT_UNIQ + DB_CT_KPX_GENERATE against sanitised SMILES parse + canonical SMILES"};
  takeRate(row, kpx, n);
  // When every text failed, the seconds measured only failures, so the rate is replaced by -1, the
  // table's mark for a failed side. This has to come after takeRate, which sets the figure.
  if (kpx.done && kpx[1] >= (double)n) row.kpx = -1;
  pickBest(row);
  int kpxFailed = kpx.done ? (int)kpx[1] : 0;
  if (kpxFailed || rdFailed || obFailed)
    row.note += "; failed: kpxchem " + std::to_string(kpxFailed) + ", RDKit " + std::to_string(rdFailed) +
                ", Open Babel " + std::to_string(obFailed);
  return row;
}

}  // namespace peers
