// CKPX text of a combinatorial library from a core text, an XR connection
// string and one reagent file per group, and the one-product builder that
// works on a kept generation state.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cct_gen_internal.h"
#include "kpxchem/notation.h"
#include "rarozoduz_cxx.h"

namespace {

// Bounds the file count that generate checks before it sizes the per-file lists.
const int kMaxReagentFiles = 255;

// What one generation leaves behind. List i belongs to file i + 1, and combChoice picks from it
// with a 1-based choice.
struct GenState {
  int reagentFileCount = 0;
  std::vector<std::vector<std::string>> reagentLists;  // converted texts per file
  std::vector<XrGroup> groups;
};

// Read at the end of generate, so it has to be set before a generation whose state is wanted
// afterwards.
bool gKeepState = false;
// The state of the last generation, kept for GenerateCombChoice on request.
UtlLifelong<std::unique_ptr<GenState>> gKept;

// Returns false so that a caller can add its trace and leave in one statement.
bool genFail(const char *trace) {
  UTL_ERROR_ADD_TRACE(trace);
  return false;
}

// Appends the converted records of one file to list i, in file order. The length of selection is
// not known here, so it must hold an entry for each record the scanner returns; a null selection
// takes them all.
bool readReagentFile(GenState &state, int i, const char *path, const int *selection, bool keepAttrs, bool aromatize) {
  FILE *file = path != nullptr ? fopen(path, "r") : nullptr;
  if (file == nullptr) {
    cctRaise("WARNING", "ERROR-OPENING-FILE", "ReadTheXFiles");
    return genFail("ReadTheXFiles");
  }
  std::unique_ptr<FILE, int (*)(FILE *)> held(file, fclose);
  std::vector<std::string> &list = state.reagentLists[(size_t)i];
  fprintf(stderr, "reading X file %s:  ", path);
  int record = 0;
  for (;;) {
    char *read = nullptr;
    UTL_SCAN_PUSH();
    const int length = UTL_SCAN_GETS(file, "\\", "#", &read);
    // The line is copied before the scan is popped, so nothing below depends on the scanner's
    // buffer.
    const std::string line = length >= 0 && read != nullptr ? read : "";
    UTL_SCAN_POP();
    if (length < 0) break;
    // Skipped records are counted too, so record stays the position in the file. With selection
    // {1, 0, 1} the list gets records 1 and 3, the converter is told 1 and 3, and the report says
    // "2 of 3". Without a selection the converter is passed 0.
    ++record;
    if (selection != nullptr && selection[record - 1] == 0) continue;
    char *text = cctConvertReagent(line.c_str(), keepAttrs, aromatize, selection != nullptr ? record : 0);
    if (text == nullptr) {
      fprintf(stderr, "Failed to parse kpx %d in xfile:%s\n", record, path);
      return genFail("ReadTheXFiles");
    }
    list.push_back(ckpxTakeText(text));
  }
  // A negative length ends the loop both at the end of the file and on a read failure; the error
  // state tells the two apart.
  if (UTL_ERROR_IS_SET()) return genFail("ReadTheXFiles");
  fprintf(stderr, "%d of %d choices selected.\n", (int)list.size(), record);
  return true;
}

// The member files of a generation: a base made by mkstemp in the system
// temp folder and one file per group beside it, all removed when the
// holder goes. Each name is held before its file exists or, where the
// name cannot be known before (an exclusive create can find someone
// else's file), in room reserved beforehand, so that no allocation failure
// comes between a file's creation and the holder knowing it.
struct MemberFiles {
  // Empty while there is no base file to remove.
  std::string base;
  std::vector<std::string> files;
  ~MemberFiles() {
    for (const std::string &file : files) unlink(file.c_str());
    if (!base.empty()) unlink(base.c_str());
  }
};

bool memberFileFail(const std::string &file) {
  perror(file.c_str());
  cctRaise("ERROR", "ERROR-OPENING-FILE", "WriteMemberFiles");
  return genFail("WriteMemberFiles");
}

// Writes one single-line member file per reagent file, named base.X1, base.X2 and so on, which is
// the naming nextMember opens. On failure the files made so far stay listed in out, and its
// destructor removes them.
bool writeMemberFiles(const GenState &state, MemberFiles *out) {
  const char *tmp = getenv("TMPDIR");
  // A relative or empty TMPDIR is passed over in favour of /tmp, so the names do not depend on the
  // current folder.
  std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/kpxcct-XXXXXX";
  out->files.reserve((size_t)state.reagentFileCount);
  out->base = pattern;  // mkstemp fills in the name in place
  const int baseFd = mkstemp(&out->base[0]);
  if (baseFd < 0) {
    // No file was made, so the name is forgotten and the destructor will not unlink it.
    out->base.clear();
    return memberFileFail(pattern);
  }
  // The base file stays empty; it exists to reserve a unique prefix for the group files.
  close(baseFd);
  for (int n = 1; n <= state.reagentFileCount; ++n) {
    const int count = n <= (int)state.groups.size() ? (int)state.groups[(size_t)n - 1].placeholders.size() : 0;
    std::string line = "C";
    // A count of 2 gives "C(R1)(R2)", and a count of 0 leaves a plain "C".
    for (int r = 1; r <= count; ++r) line += "(R" + std::to_string(r) + ")";
    line += "\n";
    std::string file = out->base + ".X" + std::to_string(n);
    // O_EXCL makes the open fail when the name already exists, so an existing file is neither
    // followed nor overwritten. Mode 0600 keeps the file to its owner.
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return memberFileFail(file);
    out->files.push_back(std::move(file));  // into the reserved room: cannot throw
    const bool written = write(fd, line.data(), line.size()) == (ssize_t)line.size();
    // close comes first in the test so that the descriptor is released after a short write as
    // well; either failure ends the generation.
    if (close(fd) != 0 || !written) return memberFileFail(out->files.back());
  }
  return true;
}

// Drops the definitions the generation made from the combinatorial CT, so
// that only the core's own are written with it.
void dropGenerated(CtTable *ct, const std::vector<MarkushDef *> &made) {
  // References are cleared before the definitions are deleted, otherwise atoms would keep pointers
  // to freed memory.
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom &atom = ct->atoms[a];
    for (MarkushDef *def : made)
      if (atom.markushDef == def) {
        atom.markushDef = nullptr;
        atom.markushDefSerial = 0;
      }
  }
  for (MarkushDef *def : made) {
    // The list is singly linked and the delete call takes the predecessor, so it is searched for
    // each time; it stays null when def is first in its namespace.
    MarkushDef *previous = nullptr;
    for (MarkushDef *d = def->nameSpace->first; d != nullptr && d != def; d = d->next) previous = d;
    DB_CT_DELETE_MARKUSH(def, previous);
  }
}

// An attribute of the caller's block: a value in double quotes, or in
// single quotes when it holds a double quote; false for one holding both.
bool appendCallerAttribute(std::string *block, const char *name, const char *value) {
  *block += name != nullptr ? name : "";
  // A null value leaves the bare name, with no equals sign.
  if (value == nullptr) return true;
  // For example, the value 5" is written as '5"', while plain text gets double quotes.
  const char quote = strchr(value, '"') != nullptr ? '\'' : '"';
  if (quote == '\'' && strchr(value, '\'') != nullptr) return false;
  *block += "=";
  *block += quote;
  *block += value;
  *block += quote;
  return true;
}

// Joins the caller's attributes with semicolons: names a and b with values 1 and null give
// <a="1";b>. No attributes, or a null array, give "<>".
bool attributeBlock(int count, const char *const *names, const char *const *values, std::string *block) {
  *block = "<";
  for (int i = 0; i < count && names != nullptr && values != nullptr; ++i) {
    if (i > 0) *block += ";";
    if (!appendCallerAttribute(block, names[i], values[i])) {
      cctRaise("FATAL", "PARSE_FAILED", "DB_CT_CCT_GET_PRODUCT_KPX",
               std::string("ATTRIBUTE VALUE HOLDS BOTH QUOTES: ") + (names[i] != nullptr ? names[i] : ""));
      return false;
    }
  }
  *block += ">";
  return true;
}

// Replaces the core's XR value when it has one and adds it otherwise.
bool setCoreXr(CtTable *core, const char *xr) {
  char *old = nullptr;
  if (DB_CT_GET_CT_ATTR(core, CtCtUserValue, &old, "XR") != 0)
    return DB_CT_UTL_MOD_SIMPLE_CT_ATTR(core, CtCtUserValue, xr, "XR") != 0;
  // The failed lookup may have set an error, which must not outlive a successful add.
  UTL_ERROR_CLEAR();
  return DB_CT_SET_CT_ATTR(core, CtCtUserValue, xr, "XR") != 0;
}

// Runs the whole generation: attributes, reagent files, core, XR groups, member files, library,
// text. *out and *kept are written at the end, so a failure leaves both as they were.
bool generate(const char *coreText, const char *xrString, int fileCount, const char *const *fileNames,
              const int *const *selections, bool keepAttrs, int attrCount, const char *const *attrNames,
              const char *const *attrValues, bool aromatize, std::string *out, std::unique_ptr<GenState> *kept) {
  if (fileCount < 0 || fileCount > kMaxReagentFiles || (fileCount > 0 && fileNames == nullptr)) {
    cctRaise("FATAL", "PARSE_FAILED", "AllocateAllBuffers", "THE NUMBER OF REAGENT FILES MUST BE 0 TO 255");
    return genFail("AllocateAllBuffers");
  }
  std::string block;
  // Checked before any file is read, so a bad attribute costs no reading.
  if (!attributeBlock(attrCount, attrNames, attrValues, &block)) return false;
  auto state = std::make_unique<GenState>();
  state->reagentFileCount = fileCount;
  state->reagentLists.resize((size_t)fileCount);
  for (int i = 0; i < fileCount; ++i)
    if (!readReagentFile(*state, i, fileNames[i], selections != nullptr ? selections[i] : nullptr, keepAttrs,
                         aromatize))
      return false;
  CkpxCtHolder core(cctImportKpx(cctFixKpx(coreText, true).c_str()));
  if (core == nullptr) return false;
  // A non-empty argument takes precedence over an XR string the core carries itself; an empty one
  // leaves the core's in place.
  if (xrString != nullptr && xrString[0] != '\0' && !setCoreXr(core.get(), xrString)) return false;
  char *xr = nullptr;
  if (DB_CT_GET_CT_ATTR(core.get(), CtCtUserValue, &xr, "XR") == 0 || xr == nullptr) {
    if (!UTL_ERROR_IS_SET()) cctRaise("FATAL", "NO_XR_STRING", "DB_CT_CCT_GET_PRODUCT_KPX");
    return false;
  }
  if (!cctParseXrString(xr, core.get(), &state->groups)) return false;
  // Group Xn draws on file n, so a number beyond fileCount would have neither a reagent list nor a
  // member file.
  for (const XrGroup &g : state->groups)
    if (g.number < 1 || g.number > fileCount) {
      cctRaise("FATAL", "PARSE_FAILED", "ParseXRString", "GROUP " + g.name + " HAS NO REAGENT FILE");
      return genFail("ParseXRString");
    }
  std::vector<MarkushDef *> made;
  CkpxCtHolder library;
  {
    // The inner scope removes the temporary files as soon as the library is built, and also when
    // writing them fails.
    MemberFiles files;
    if (!writeMemberFiles(*state, &files)) return false;
    library.reset(cctGenerateCct(files.base.c_str(), core.get(), files.base.c_str(), &made));
  }
  if (library == nullptr) return false;
  // Has to come before the text is written: the generated definitions hold placeholder members,
  // and the reagent lists appended below take their place.
  dropGenerated(library.get(), made);
  std::string text = ckpxTakeText(DB_CT_KPX_GENERATE_NOATTR(library.get(), nullptr));
  // Empty text counts as a failure when an error is set with it.
  if (text.empty() && UTL_ERROR_IS_SET()) return false;
  library.reset();
  core.reset();
  for (int i = 0; i < fileCount; ++i) {
    char name[32];
    snprintf(name, sizeof name, "{Y_%02d:", i + 1);
    text += name;
    const std::vector<std::string> &list = state->reagentLists[(size_t)i];
    // Lists {CO, CN} and {} give "{Y_01:CO|CN}{Y_02:}". A file with no selected record still gets
    // its entry, which keeps the numbering in step with the files.
    for (size_t c = 0; c < list.size(); ++c) text += (c > 0 ? "|" : "") + list[c];
    text += "}";
  }
  *out = text + block;
  // When nothing is to be kept, *kept stays null and the state goes with this call.
  if (gKeepState) *kept = std::move(state);
  return true;
}

// Reports a problem reagent as an atomless CT rather than as an error: group 2, choice 5 is stored
// as "X2,5" under the given name. The caller owns the CT.
CtTable *emptyWithValue(const char *name, int group, int choice) {
  CkpxCtHolder ct(DB_CT_CREATE_CT(0, 0));
  const std::string value = "X" + std::to_string(group) + "," + std::to_string(choice);
  if (ct == nullptr || DB_CT_SET_CT_ATTR(ct.get(), CtCtUserValue, value.c_str(), name) == 0) return nullptr;
  return ct.release();
}

// Choices are 1-based and -1 means none for that group, so 0 is refused. groupCount may be less
// than the number of files, leaving the later groups without a choice.
bool choiceArgumentsOk(const GenState &state, CtTable *core, int groupCount, const int *choices) {
  if (core == nullptr || choices == nullptr || groupCount < 0 || groupCount > state.reagentFileCount) return false;
  for (int i = 0; i < groupCount; ++i)
    if (choices[i] != -1 && (choices[i] < 1 || choices[i] > (int)state.reagentLists[(size_t)i].size())) return false;
  return true;
}

CtTable *combChoice(CtTable *core, int groupCount, const int *choices) {
  const GenState *state = gKept.object.get();
  if (state == nullptr) {
    cctRaise("ERROR", "NO-GENERATION-STATE", "GenerateCombChoice", "NO GENERATION STATE IS KEPT");
    return nullptr;
  }
  if (!choiceArgumentsOk(*state, core, groupCount, choices)) {
    cctRaise("ERROR", "INVALID-CHOICE", "GenerateCombChoice", "A CHOICE IS OUTSIDE ITS GROUP'S REAGENT LIST");
    return nullptr;
  }
  for (int i = 0; i < groupCount; ++i) {
    if (choices[i] == -1) continue;
    const std::string &text = state->reagentLists[(size_t)i][(size_t)choices[i] - 1];
    // A text that starts with "<" has no structure before its attributes. The result is a non-null
    // CT, so callers must look for the MISSING_REAGENT value.
    if (!text.empty() && text[0] == '<') return emptyWithValue("MISSING_REAGENT", i + 1, choices[i]);
    CkpxCtHolder reagent(cctImportKpx(text.c_str()));
    if (reagent == nullptr) {
      // The returned CT carries the report, so the import error is cleared.
      UTL_ERROR_CLEAR();
      return emptyWithValue("BAD_REAGENT", i + 1, choices[i]);
    }
  }
  CkpxCtHolder product(DB_CT_CREATE_CT(core->atomCount, core->bondCount));
  if (product == nullptr) return nullptr;
  // Maps 0-based core atoms to 1-based product atoms; 0 is the copy's failure value.
  std::vector<int> atomMap((size_t)core->atomCount, 0);
  for (int a = 0; a < core->atomCount; ++a) {
    // Attachment atoms are not allowed here, so a core holding one fails as an unknown atom class.
    atomMap[(size_t)a] = cctCopyAtom(product.get(), core, a + 1, false, "CopyAtom");
    if (atomMap[(size_t)a] == 0) {
      UTL_ERROR_ADD_TRACE("CopyAtom");
      UTL_ERROR_ADD_TRACE("ProcessCoreAtoms");
      return nullptr;
    }
  }
  for (int b = 0; b < core->bondCount; ++b) {
    const CtBond &bond = core->bonds[b];
    const int a1 = atomMap[(size_t)bond.atom1], a2 = atomMap[(size_t)bond.atom2];
    // Atoms are passed 0-based and the bond 1-based, hence the opposite adjustments.
    if (!ckpxCopyBondInto(product.get(), a1 - 1, a2 - 1, core, b + 1)) {
      UTL_ERROR_ADD_TRACE("ProcessCoreBonds");
      return nullptr;
    }
  }
  return product.release();
}

}  // namespace

extern "C" {

// Returns the text, or null on failure. A null core text returns null before the error trace is
// touched.
KPX_API char *DB_CT_CCT_GEN_CKPX(const char *coreText, const char *xrString, int reagentFileCount,
                                 const char *const *reagentFileNames, const int *const *selections,
                                 int keepReagentAttrs, int attrCount, const char *const *attrNames,
                                 const char *const *attrValues, int aromatize) {
  if (coreText == nullptr) return nullptr;
  char *made = utlGuardAlloc("DB_CT_CCT_GET_PRODUCT_KPX", nullptr, [&]() -> char * {
    // Dropped first, so a failed generation cannot leave GenerateCombChoice working on the state
    // of an earlier one.
    gKept.object.reset();
    std::string text;
    std::unique_ptr<GenState> kept;
    if (generate(coreText, xrString, reagentFileCount, reagentFileNames, selections, keepReagentAttrs != 0, attrCount,
                 attrNames, attrValues, aromatize != 0, &text, &kept)) {
      char *out = ckpxHeapText(text);
      if (out != nullptr) {
        // Moved after the text was allocated, so state is not kept for a call that returns null.
        gKept.object = std::move(kept);
        return out;
      }
    }
    return nullptr;
  });
  if (made != nullptr) return made;
  UTL_ERROR_ADD_TRACE("DB_CT_CCT_GET_PRODUCT_KPX");
  return nullptr;
}

// Returns the previous setting so a caller can restore it. Turning it off also frees the kept
// state at once.
KPX_API int DB_CT_CCT_GEN_KEEP_STATE(int keep) {
  const int previous = gKeepState ? 1 : 0;
  gKeepState = keep != 0;
  if (!gKeepState) gKept.object.reset();
  return previous;
}

// Needs a state kept by an earlier generation; without one it raises NO-GENERATION-STATE.
KPX_API CtTable *GenerateCombChoice(CtTable *core, int groupCount, const int *choices) {
  return utlGuardAlloc("GenerateCombChoice", nullptr, [&] {
    CtTable *product = combChoice(core, groupCount, choices);
    if (product == nullptr) UTL_ERROR_ADD_TRACE("GenerateCombChoice");
    return product;
  });
}

}  // extern "C"
