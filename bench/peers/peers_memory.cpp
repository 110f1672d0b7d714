// 5. Memory: the growth of the peak resident size of a fresh process that
// holds the set (this program run again with --memory).
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <GraphMol/MolOps.h>

#include "peers.h"

namespace peers {

namespace {

// The high-water mark of this process image (VmHWM): getrusage's maximum
// would carry over the parent's peak through fork and exec.
long peakKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, 6, "VmHWM:") == 0) return atol(line.c_str() + 6);
  return -1;
}

// Runs this program again with --memory; the MB that holding the set added
// to the peak resident size, -1 on failure.
double memoryOf(const std::string &kind, const std::string &path) {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return -1;
  self[length] = 0;
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl(self, self, "--memory", kind.c_str(), path.c_str(), (char *)nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, got);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  long before = 0, peak = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || sscanf(out.c_str(), "%ld %ld", &before, &peak) != 2) return -1;
  return (peak - before) / 1024.0;
}

}  // namespace

// Prints "<peak before parsing> <peak holding the set>" in kB.
int memoryChild(const std::string &kind, const std::string &path) {
  bool kpx = kind == "kpxchem";
  std::vector<std::string> lines = kpx ? readLines(path) : readSmiles(path);
  if (lines.empty()) return 1;
  if (kpx && !DB_CT_UTL_INIT_MARKUSH_DEFS()) UTL_ERROR_CLEAR();
  OpenBabel::OBConversion conversion;
  conversion.SetInFormat("smi");
  {
    OpenBabel::OBMol warm;  // loads the format plug-in before the baseline
    readBabel(conversion, warm, "C");
    delete readRdkit("C", true);
  }
  long before = peakKb();
  if (before < 0) return 1;
  std::vector<CtTable *> cts;
  std::vector<std::unique_ptr<RDKit::ROMol>> rd;
  std::vector<std::unique_ptr<OpenBabel::OBMol>> ob;
  for (const std::string &line : lines) {
    if (kpx) {
      cts.push_back(readKpx(line));
    } else if (kind == "rdkit" || kind == "rdkit-sanitised" || kind == "rdkit-h") {
      std::unique_ptr<RDKit::RWMol> mol(readRdkit(line, kind != "rdkit"));
      if (mol != nullptr && kind == "rdkit-h") RDKit::MolOps::addHs(*mol);
      rd.emplace_back(mol.release());
    } else if (kind == "openbabel" || kind == "openbabel-h") {
      auto mol = std::make_unique<OpenBabel::OBMol>();
      readBabel(conversion, *mol, line);
      if (kind == "openbabel-h") mol->AddHydrogens();
      ob.push_back(std::move(mol));
    } else {
      return 2;
    }
  }
  printf("%ld %ld\n", before, peakKb());
  fflush(stdout);
  for (CtTable *ct : cts) DB_CT_DELETE_CT(ct);
  return 0;
}

std::vector<Row> memoryRows(const std::string &kpxPath, const std::string &smiPath) {
  double kpx = memoryOf("kpxchem", kpxPath);
  Row parsed{"5. memory, set held as parsed",
             "MB",
             kpx,
             memoryOf("rdkit", smiPath),
             memoryOf("openbabel", smiPath),
             false,
             0,
             "",
             0,
             ""};
  double rdSan = memoryOf("rdkit-sanitised", smiPath);
  Row withH{"5. memory, toolkits with hydrogens added",
            "MB",
            kpx,
            memoryOf("rdkit-h", smiPath),
            memoryOf("openbabel-h", smiPath),
            false,
            0,
            "",
            0,
            ""};
  for (Row *row : {&parsed, &withH}) {
    bool rdBest = row->rdkit > 0 && (row->babel <= 0 || row->rdkit <= row->babel);
    row->against = rdBest ? "RDKit" : "Open Babel";
    row->best = rdBest ? row->rdkit : row->babel;
  }
  char buffer[200];
  snprintf(buffer, sizeof buffer,
           "growth of peak resident size, one fresh process each (lower is better; RDKit unsanitised, %.1f MB "
           "sanitised)",
           rdSan);
  parsed.note = buffer;
  withH.note = "RDKit sanitised + addHs, Open Babel + AddHydrogens: the graphs kpxchem holds";
  return {parsed, withH};
}

}  // namespace peers
