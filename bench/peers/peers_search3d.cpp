// 18. Rigid 3D search (kpxchem alone: no peer has such a search).
#include <stdio.h>
#include <unistd.h>

#include "peers.h"

namespace peers {

namespace {

// The three-feature query of the 3D search row: the centroid of an aromatic
// six-ring of carbons, a donor atom and an acceptor atom, with the three
// distances between them.
const char *const kSearch3dQuery =
    "CENTROID[NAME=RING;KPX=C[1]:C:C:C:C:C:@1;FEATURES=1,2,3,4,5,6]"
    "DONOR_ATOM[NAME=DON]ACCEPTOR_ATOM[NAME=ACC]"
    "DISTANCE[NAME=RD;FEATURES=RING,DON;DISTANCE=5.0;TOLERANCE=1.5]"
    "DISTANCE[NAME=RA;FEATURES=RING,ACC;DISTANCE=5.0;TOLERANCE=1.5]"
    "DISTANCE[NAME=DA;FEATURES=DON,ACC;DISTANCE=4.0;TOLERANCE=1.5]";

}  // namespace

// Rigid 3D search of every structure of the set with its stored
// conformation: structures per second, one hit enough. The peers have no
// such search. A search that fails leaves the row unrun with its message.
Row search3dRow(const std::string &path) {
  std::vector<std::string> texts = readLines(path);
  // The child's numbers: seconds, structures searched, structures with a
  // hit, the index of the first failing structure + 1 (0: none), refused.
  KpxStep kpx = forkedStep(
      [&] {
        PdPharmacophore *query = nullptr;
        const char *message = nullptr;
        if (!DB_PD_KPX3D_PARSE(kSearch3dQuery, &query, &message, nullptr) || query == nullptr) {
          fprintf(stderr, "the 3D query does not parse: %s\n", message != nullptr ? message : "");
          UTL_ERROR_DUMP(stderr);
          _exit(4);
        }
        Srch3Options options{};
        options.maxHits = 1;
        Srch3Handle *handle = DB_SRCH3_SETUP_QUERY(query, &options);
        if (handle == nullptr) {
          UTL_ERROR_DUMP(stderr);
          _exit(5);
        }
        int refused = 0;
        std::vector<CtTable *> cts = readKpxSet(texts, false, refused);
        double searched = 0, withHit = 0, firstFailure = 0;
        double seconds = bestSeconds([&] {
          searched = withHit = 0;
          for (size_t m = 0; m < cts.size() && firstFailure == 0; ++m) {
            if (cts[m] == nullptr) continue;
            if (!DB_SRCH3_SETUP_STRUCTURE(cts[m], handle) || !DB_SRCH3_DO_SEARCH(handle)) {
              firstFailure = (double)m + 1;
              break;
            }
            ++searched;
            withHit += DB_SRCH3_GET_COUNT(handle) > 0;
            DB_SRCH3_FREE_HITS(handle, 1);
          }
        });
        return std::vector<double>{seconds, searched, withHit, firstFailure, (double)refused};
      },
      5);
  Row row{"18. 3D search, three features, rigid", "structures/s", -1, kNotRun, kNotRun, true, 0, "", 0, ""};
  if (kpx.done && kpx[3] != 0) {
    row.kpx = -1;
    row.note = "kpxchem failed (DB_SRCH3_DO_SEARCH fails on line " + std::to_string((long)kpx[3]) +
               ", its message above)";
    return row;
  }
  takeRate(row, kpx, kpx.done ? (size_t)kpx[1] : 0);
  char buffer[600];
  snprintf(buffer, sizeof buffer,
           "%s structures of %zu searched with their stored conformation (maxHits 1, not flexible, none generated), "
           "%s with a hit; query `%s`; no peer has such a search",
           kpx.done ? std::to_string((long)kpx[1]).c_str() : "-", texts.size(),
           kpx.done ? std::to_string((long)kpx[2]).c_str() : "-", kSearch3dQuery);
  row.note += (row.note.empty() ? "" : "; ") + std::string(buffer);
  if (kpx.done && kpx[4] > 0) row.note += "; kpxchem refused " + std::to_string((long)kpx[4]);
  return row;
}

}  // namespace peers
