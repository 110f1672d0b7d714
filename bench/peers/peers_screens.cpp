// 15. 2D screens, and the screens of a set that the similarity and
// screened-search steps work on.
#include <stdio.h>
#include <string.h>

#include <DataStructs/ExplicitBitVect.h>
#include <GraphMol/Fingerprints/Fingerprints.h>

#include "peers.h"

namespace peers {

// The 2D screen of bench_screens: hologram bins of the fragments of 1 to 6
// atoms in bits 1-512 and, when asked, eight count-coded bits for each
// pattern after them.
Bit2Screen *screenOf(const std::vector<std::string> &patterns) {
  std::string text = "BY_LENGTH 1-512 1-6\n";
  int first = 513;
  for (const std::string &pattern : patterns) {
    text += "BY_KPX " + std::to_string(first) + "-" + std::to_string(first + 7) + " KPX = " + pattern + " ALL\n";
    first += 8;
  }
  Bit2Screen *screen = DB_BIT2_PARSE_2DSCREEN_CHAR(&text[0]);
  if (screen == nullptr) UTL_ERROR_CLEAR();
  return screen;
}

// The screens of the set with the patterns' screen (one row a molecule, zero
// for one that does not read), made in a forked copy outside any timer (as a
// database holds them); empty when they cannot be made. The child hands back
// the byte count, then the rows packed eight bytes to a number.
Prints screenPrints(const Toolkits &set, const std::vector<std::string> &patterns) {
  Prints prints;
  KpxStep made = forkedStep(
      [&] {
        Bit2Screen *screen = screenOf(patterns);
        if (screen == nullptr) return std::vector<double>{};
        const size_t bytes = (size_t)DB_BIT2_GET_SIZE(screen);
        std::vector<unsigned char> block(bytes * set.kpx.size());
        for (size_t m = 0; m < set.kpx.size(); ++m) {
          CtTable *ct = readKpx(set.kpx[m]);
          if (ct != nullptr && !DB_BIT2_EVALUATE(ct, screen, block.data() + m * bytes, nullptr)) {
            UTL_ERROR_CLEAR();
            memset(block.data() + m * bytes, 0, bytes);
          }
          if (ct != nullptr) DB_CT_DELETE_CT(ct);
        }
        DB_BIT2_DELETE_2DSCREEN(screen);
        std::vector<double> out(1 + (block.size() + 7) / 8, 0.0);
        out[0] = (double)bytes;
        memcpy(out.data() + 1, block.data(), block.size());
        return out;
      },
      1);
  if (!made.done || made[0] <= 0) {
    fprintf(stderr, "the 2D screens of the set could not be made: %s\n", made.why.c_str());
    return prints;
  }
  prints.bytes = (int)made[0];
  prints.block.resize((size_t)prints.bytes * set.kpx.size());
  if ((made.numbers.size() - 1) * 8 < prints.block.size()) return Prints{};
  memcpy(prints.block.data(), made.numbers.data() + 1, prints.block.size());
  for (size_t m = 0; m < set.kpx.size(); ++m)
    prints.bitCounts.push_back(DB_BITS_UTL_COUNT(prints.row(m), prints.bytes));
  return prints;
}

// DB_BIT2_EVALUATE with the whole screen (fragments of 1-6 atoms and the ten
// patterns) and with its fragment range alone, against RDKit's
// RDKFingerprintMol over branched subgraphs of 1-5 bonds (fragments of up to
// 6 atoms), 512 bits, hydrogens left out on both sides.
std::vector<Row> screenRows(const Toolkits &set, const std::vector<std::string> &patterns) {
  size_t n = set.kpx.size();
  // The child's numbers: seconds of the whole screen and of the fragment
  // range alone, failures of each, refused molecules.
  KpxStep kpx = forkedStep(
      [&] {
        Bit2Screen *whole = screenOf(patterns), *fragments = screenOf({});
        if (whole == nullptr || fragments == nullptr) return std::vector<double>{};
        int refused = 0, failedWhole = 0, failedFragments = 0;
        std::vector<CtTable *> cts = readKpxSet(set.kpx, false, refused);
        std::vector<unsigned char> bits((size_t)DB_BIT2_GET_SIZE(whole));
        auto evaluate = [&](Bit2Screen *screen) {
          return failuresOver(cts, [&](size_t m) { return DB_BIT2_EVALUATE(cts[m], screen, bits.data(), nullptr); });
        };
        double wholeSeconds = bestSeconds([&] { failedWhole = evaluate(whole); });
        double fragmentSeconds = bestSeconds([&] { failedFragments = evaluate(fragments); });
        deleteAll(cts);
        DB_BIT2_DELETE_2DSCREEN(whole);
        DB_BIT2_DELETE_2DSCREEN(fragments);
        return std::vector<double>{wholeSeconds,          fragmentSeconds, (double)failedWhole,
                                   (double)failedFragments, (double)refused};
      },
      5);
  std::vector<std::unique_ptr<RDKit::ROMol>> heavy;
  for (const std::string &smiles : set.smiles) heavy.emplace_back(readRdkit(smiles, true));
  double rd = bestSeconds([&] {
    for (const auto &mol : heavy)
      if (mol != nullptr) delete RDKit::RDKFingerprintMol(*mol, 1, 5, 512, 2, false);
  });
  const char *against =
      "against RDKFingerprintMol (branched subgraphs of 1-5 bonds, 512 bits, 2 bits per hash, hydrogens left out)";
  Row whole{"15. 2D screen, fragments 1-6 atoms + ten patterns", "mol/s", -1, rate(n, rd), kNotRun, true, 0.25,
            "RDKit", rate(n, rd), ""};
  Row fragments{"15. 2D screen, fragments 1-6 atoms alone", "mol/s", -1, rate(n, rd), kNotRun, true, 0.25, "RDKit",
                rate(n, rd), ""};
  takeRate(whole, kpx, n, 0);
  takeRate(fragments, kpx, n, 1);
  whole.note += (whole.note.empty() ? "" : "; ") +
                std::string("DB_BIT2_EVALUATE, screen BY_LENGTH 1-512 1-6 and BY_KPX of the ten patterns "
                            "(8 count-coded bits each, 608 bits), ") +
                against;
  fragments.note += (fragments.note.empty() ? "" : "; ") +
                    std::string("DB_BIT2_EVALUATE, screen BY_LENGTH 1-512 1-6 alone (hologram bins of the "
                                "fragments, hydrogens left out), ") +
                    against;
  if (kpx.done) {
    noteFailures(whole, kpx[2], kpx[4]);
    noteFailures(fragments, kpx[3], kpx[4]);
  }
  return {whole, fragments};
}

}  // namespace peers
