// Copies of CKPX structures for screens and quick first searches, the
// open-valence text of a reagent whose attachment points are R atoms, and
// the flattening of nested choices into Lists of such texts.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ckpx_internal.h"
#include "kpxchem/notation.h"
#include "kpxchem/perception/ct_arom.h"
#include "kpxchem/perception/ct_uniq.h"
#include "rarozoduz_cxx.h"

namespace {

// An atom that stands for a choice of structures fails this test, because only a macro definition
// qualifies. DB_SRCH2_COPY_FOR_SCREEN then leaves it out.
bool screenable(CtAtom *atom) {
  if (atom->atomClass == CtAtomElement || atom->atomClass == CtAtomGeneric) return true;
  MarkushDef *def = ckpxAtomDef(atom);
  return def != nullptr && def->markushClass == MarkushClassMacro;
}

// Drops every attribute and the query expression of an atom.
void clearAtom(CtAtom *atom) {
  for (int k = 0; k < atom->attrCount; ++k) {
    // The code doubles as the bit in presenceMask, so it has to be read before the attribute is
    // deleted. Codes of 0 or less have no bit.
    if (atom->attrs[k].code > 0) atom->presenceMask &= ~(unsigned int)atom->attrs[k].code;
    DB_CT_DELETE_ATOM_ATTR(&atom->attrs[k]);
  }
  atom->attrCount = 0;
  DB_CT_EXPR_DELETE(atom->expression);
  atom->expression = nullptr;
}

// Works like clearAtom with one exception: the CtBondInRing bit stays in presenceMask even though
// its attribute is deleted.
void clearBond(CtBond *bond) {
  for (int k = 0; k < bond->attrCount; ++k) {
    if (bond->attrs[k].code > 0 && bond->attrs[k].code != CtBondInRing)
      bond->presenceMask &= ~(unsigned int)bond->attrs[k].code;
    DB_CT_DELETE_BOND_ATTR(&bond->attrs[k]);
  }
  bond->attrCount = 0;
  DB_CT_EXPR_DELETE(bond->expression);
  bond->expression = nullptr;
  bond->simpleType = 0xFF;
}

// Strips ct in place and the parts of its definitions (each replaced by
// its stripped copy); the number of things stripped, aromatic bond terms
// added to *aromatic; -1 on failure.
int stripCt(CtTable *ct, int *aromatic);

// Copies the whole table, strips the copy and leaves ct as it was. It calls stripCt, which calls
// it again for each part of a definition, so nested definitions are handled to any depth. The
// caller owns the result.
CtTable *strippedCopy(CtTable *ct, int *aromatic, int *stripped) {
  int *map = nullptr;
  CtTable *copy = DB_CT_UTL_COPY_CT(ct, 0, nullptr, &map, 0);
  if (copy == nullptr) return nullptr;
  *stripped = stripCt(copy, aromatic);
  // Deleting the copy also discards the work done on it so far, so a failure deep inside leaves
  // nothing half stripped.
  if (*stripped < 0) {
    DB_CT_DELETE_CT(copy);
    return nullptr;
  }
  return copy;
}

// Runs only on tables that strippedCopy has just made, which is why it may edit in place and
// replace parts.
int stripCt(CtTable *ct, int *aromatic) {
  int stripped = 0;
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom *atom = &ct->atoms[a];
    bool strip = false;
    // One ring or chirality attribute is enough to strip the atom, and then its other attributes
    // and its expression go too.
    for (int k = 0; k < atom->attrCount && !strip; ++k)
      strip = atom->attrs[k].code == CtAtomMustBeInRing || atom->attrs[k].code == CtAtomChirality;
    if (!strip) continue;
    clearAtom(atom);
    stripped++;
  }
  for (int b = 0; b < ct->bondCount; ++b) {
    CtBond *bond = &ct->bonds[b];
    bool strip = false;
    int terms = 0;
    // Does not stop at the first hit, because every aromatic term must be counted before clearBond
    // deletes them. A bond with two such terms adds 2 to *aromatic but 1 to stripped.
    for (int k = 0; k < bond->attrCount; ++k) {
      const CtBondAttr &attr = bond->attrs[k];
      if (attr.code == CtBondTypeTerm && attr.value.i == CtBondAromatic) {
        terms++;
        strip = true;
      }
      if (attr.code == CtBondMustBeInRing || attr.code == CtBondStereo) strip = true;
    }
    if (!strip) continue;
    *aromatic += terms;
    clearBond(bond);
    stripped++;
  }
  for (MarkushNamespace *ns = ct->markushNamespaces; ns != nullptr; ns = ns->next)
    for (MarkushDef *def = ns->first; def != nullptr; def = def->next)
      for (int p = 0; p < def->partCount && def->parts != nullptr; ++p) {
        if (def->parts[p] == nullptr) continue;
        int inner = 0;
        CtTable *part = strippedCopy(def->parts[p], aromatic, &inner);
        if (part == nullptr) return -1;
        // Nothing was stripped from this part, so its copy is dropped and the existing part stays.
        if (inner == 0) {
          DB_CT_DELETE_CT(part);
          continue;
        }
        DB_CT_DELETE_CT(def->parts[p]);
        def->parts[p] = part;
        // Counting the inner changes lets DB_CT_CKPX_BUILD_QSTRIP see a change that lies only
        // within a definition.
        stripped += inner;
      }
  return stripped;
}

// One R atom with exactly one neighbour. The indexes are those of the table before its R atoms are
// deleted.
struct OpenValence {
  int number;  // the R number
  int atom;    // 0-based R atom
  // 0-based index of the atom that carries the open valence.
  int neighbour;
};

// Chirality settings of the writer for the open-valence text.
const int kValenceChirality = 1, kValenceStereo = 0;
// The writer's settings at process start, put back afterwards.
const int kDefaultChirality = 0, kDefaultStereo = 2;

// Writes ct without its R atoms and lists the atoms they were bonded to. Normalising and ordering
// change ct itself, while the deletions are made in a table read back from its text. The caller
// frees the result; null means failure or a structure that has no such text.
char *openValenceText(CtTable *ct) {
  int rGroups = 0, others = 0;
  for (int a = 0; a < ct->atomCount; ++a) (ct->atoms[a].atomClass == CtAtomRGroup ? rGroups : others)++;
  if (!DB_CT_NORM_AROM(ct)) return nullptr;
  if (rGroups == 0) return DB_CT_UNIQ(ct) ? DB_CT_KPX_GENERATE(ct) : nullptr;
  // A structure of R atoms alone would have no atoms left to write.
  if (others == 0) return nullptr;
  if (!DB_CT_UNIQ(ct)) return nullptr;
  char *written = DB_CT_KPX_GENERATE_NOATTR(ct, nullptr);
  if (written == nullptr) return nullptr;
  // The holder frees the working table on each early return below.
  CkpxCtHolder held(DB_IMPORT_KPX(written));
  UTL_DMEM_FREE(written, __FILE__, __LINE__);
  CtTable *work = held.get();
  if (work == nullptr) return nullptr;
  std::vector<OpenValence> valences;
  bool unconnected = false, multiple = false;
  for (int a = 0; a < work->atomCount; ++a) {
    const CtAtom &atom = work->atoms[a];
    if (atom.atomClass != CtAtomRGroup) continue;
    if (atom.neighbourCount == 0) unconnected = true;
    if (atom.neighbourCount > 1) multiple = true;
    if (atom.neighbourCount == 1) valences.push_back({atom.classValue.number, a, atom.neighbours[0].neighbour});
  }
  if (unconnected) fprintf(stderr, "Open valence not connected.\n");
  if (multiple) fprintf(stderr, "Open valence connected two or more times.\n");
  // The order of the R numbers decides the order of the v= list: R3 and R7 give two entries, the
  // one for R3 first. Sorting also puts equal numbers next to each other for the duplicate test.
  std::stable_sort(valences.begin(), valences.end(),
                   [](const OpenValence &x, const OpenValence &y) { return x.number < y.number; });
  bool duplicate = false;
  for (size_t i = 1; i < valences.size(); ++i) duplicate = duplicate || valences[i].number == valences[i - 1].number;
  if (duplicate && !unconnected && !multiple) fprintf(stderr, "Duplicate open valence # found.  Ex. V2 and V2\n");
  if (unconnected || multiple || duplicate) return nullptr;
  std::vector<int> newNumber;
  for (const OpenValence &v : valences) {
    // Finds the neighbour's 1-based number after the R atoms are gone, which must happen while
    // they are still in the table. For atoms R1, C, N, R2 the neighbours are 1 and 2 with one R
    // atom before each, which gives 1 and 2.
    int before = 0;
    for (int a = 0; a < v.neighbour; ++a) before += work->atoms[a].atomClass == CtAtomRGroup;
    newNumber.push_back(v.neighbour - before + 1);
  }
  // Deletes from the end, so that the numbers of the atoms still to be visited do not shift. The
  // call takes 1-based numbers.
  for (int a = work->atomCount; a >= 1; --a)
    if (work->atoms[a - 1].atomClass == CtAtomRGroup) DB_CT_DELETE_ATOM_FROM_CT(work, a);
  DB_CT_KPX_SET_CHIRALITY_TYPE(kValenceChirality, kValenceStereo);
  char *text = DB_CT_KPX_GENERATE(work);
  // No reader of the writer's settings exists, so the start settings are
  // put back: later generation is not left in the open-valence style.
  DB_CT_KPX_SET_CHIRALITY_TYPE(kDefaultChirality, kDefaultStereo);
  held.reset();
  if (text == nullptr) return nullptr;
  std::string out = ckpxTakeText(text);
  // A text that already ends in an attribute block gets the list added to that block: "X<y>"
  // becomes "X<y;v=1,2>", while plain "X" becomes "X<v=1,2>".
  if (out.size() > 2 && out.back() == '>') {
    out.back() = ';';
    out += "v=";
  } else {
    out += "<v=";
  }
  for (size_t i = 0; i < newNumber.size(); ++i) out += (i > 0 ? "," : "") + std::to_string(newNumber[i]);
  out += ">";
  return ckpxHeapText(out);
}

// True when a part of def holds a Markush reference with a definition.
bool holdsSites(MarkushDef *def) {
  // Looks only at the atoms of the parts themselves, since one reference is enough to make the
  // site nested.
  for (int p = 0; p < def->partCount && def->parts != nullptr; ++p) {
    CtTable *part = def->parts[p];
    for (int a = 0; part != nullptr && a < part->atomCount; ++a)
      if (ckpxAtomDef(&part->atoms[a]) != nullptr) return true;
  }
  return false;
}

// Compares pointers, not names. The answer tells convertChoicesToMarkDef whether the definition
// belongs to this table and may be replaced and deleted.
bool inNamespaces(CtTable *ct, MarkushDef *def) {
  for (MarkushNamespace *ns = ct->markushNamespaces; ns != nullptr; ns = ns->next)
    for (MarkushDef *d = ns->first; d != nullptr; d = d->next)
      if (d == def) return true;
  return false;
}

// Takes the definition out of its namespace's list without freeing it; a definition that is not in
// the list is left unchanged.
void unlinkDef(MarkushDef *def) {
  for (MarkushDef **link = &def->nameSpace->first; *link != nullptr; link = &(*link)->next)
    if (*link == def) {
      *link = def->next;
      def->next = nullptr;
      return;
    }
}

// Points every reference to from (the CT's atoms and its definitions'
// parts) at to, so that no atom keeps a link to the freed definition.
void rebind(CtTable *ct, MarkushDef *from, MarkushDef *to) {
  auto rebindAtoms = [&](CtTable *t) {
    for (int a = 0; a < t->atomCount; ++a)
      if (t->atoms[a].markushDef == from) {
        // Pointer and serial must change together, or the atom would carry the serial of the old
        // definition.
        t->atoms[a].markushDef = to;
        t->atoms[a].markushDefSerial = to->serial;
      }
  };
  rebindAtoms(ct);
  for (MarkushNamespace *ns = ct->markushNamespaces; ns != nullptr; ns = ns->next)
    for (MarkushDef *d = ns->first; d != nullptr; d = d->next)
      for (int p = 0; p < d->partCount && d->parts != nullptr; ++p)
        if (d->parts[p] != nullptr) rebindAtoms(d->parts[p]);
}

// Null comes back both for a null text and for a failed allocation, so a caller that must tell
// them apart has to test the text first.
char *heapCopy(const char *text) {
  if (text == nullptr) return nullptr;
  char *out = (char *)CKPX_ALLOC(strlen(text) + 1);
  if (out != nullptr) memcpy(out, text, strlen(text) + 1);
  return out;
}

// The open-valence texts of the choices, read back as parts; the texts are
// made until one fails.
bool choiceParts(const std::vector<std::string> &choices, std::vector<CkpxCtHolder> *parts) {
  for (const std::string &choice : choices) {
    CkpxCtHolder read(DB_IMPORT_KPX(choice.c_str()));
    std::string text = read != nullptr ? ckpxTakeText(DB_CT_CKPX_RGRP_TOV(read.get())) : std::string();
    // Memory running out is no fault of the choice: the site is left alone.
    if (UTL_ERROR_IS("OUT_OF_MEMORY")) return false;
    // A choice that yields no text ends the list but is no failure: the parts made before it are
    // kept and the result is true.
    if (text.empty()) break;
    CkpxCtHolder part(DB_IMPORT_KPX(text.c_str()));
    if (part == nullptr) return false;
    // A part that cannot be classified is still used, so the error is dropped.
    if (!DB_CT_UTL_CLASSIFY_MARKUSHES(part.get())) UTL_ERROR_CLEAR();
    parts->push_back(std::move(part));
  }
  // The choice that ended the loop may have left an error, which must not pass for a failure of
  // the conversion.
  UTL_ERROR_CLEAR();
  return true;
}

// Replaces the site's definition by a List of the choices; false when the
// site stays as it was.
bool convertChoicesToMarkDef(CtTable *ct, CtAtom *site, const std::vector<std::string> &choices) {
  if (ct->markushNamespaces == nullptr) {
    printf("%s: NO Name space!\n", "ConvertChoicesToMarkDef");
    UTL_ERROR_ADD_TRACE("ConvertChoicesToMarkDef");
    return false;
  }
  MarkushDef *old = site->markushDef;
  std::vector<CkpxCtHolder> parts;
  // The parts are built before the table is touched, so a failure here leaves the site unchanged.
  if (!choiceParts(choices, &parts)) return false;
  MarkushDef *made = nullptr;
  const bool inPlace = inNamespaces(ct, old);
  if (inPlace) {
    made = DB_CT_CREATE_MARKUSH_DEF(old->nameSpace, nullptr, nullptr);
    if (made == nullptr) return false;
    // The new definition waits outside the list until it is complete; the old one keeps its place
    // there until the swap below.
    unlinkDef(made);
    made->sequence = old->sequence;
    made->sourceKind = old->sourceKind;
    // The text is tested before its copy, so that an absent name is not taken for a failed
    // allocation.
    if ((old->name != nullptr && (made->name = heapCopy(old->name)) == nullptr) ||
        (old->sourceText != nullptr && (made->sourceText = heapCopy(old->sourceText)) == nullptr)) {
      DB_CT_DELETE_MARKUSH(made, nullptr);
      return false;
    }
  } else {
    MarkushNamespace *last = ct->markushNamespaces;
    while (last->next != nullptr) last = last->next;
    // Counted before the new definition is added: with 3 definitions in the namespace the new one
    // gets sequence 3.
    int count = 0;
    for (MarkushDef *d = last->first; d != nullptr; d = d->next) count++;
    made = DB_CT_CREATE_MARKUSH_DEF(last, nullptr, old->name);
    if (made == nullptr) return false;
    made->sequence = count;
  }
  made->markushClass = MarkushClassList;
  for (CkpxCtHolder &part : parts) {
    // If a part cannot be added, the holders still free those not yet handed over.
    if (!DB_CT_CREATE_MARKUSH_PART(made, part.get())) {
      DB_CT_DELETE_MARKUSH(made, nullptr);
      return false;
    }
    // The definition owns the part now, so the holder must let go or it would be freed twice.
    part.release();
  }
  if (inPlace) {
    // Puts the new definition at the old one's position, which keeps the order of the list.
    // Clearing old->next detaches the old definition from those that follow.
    for (MarkushDef **link = &old->nameSpace->first; *link != nullptr; link = &(*link)->next)
      if (*link == old) {
        made->next = old->next;
        *link = made;
        old->next = nullptr;
        break;
      }
  }
  // Every reference has to move before the old definition is deleted below, or atoms would point
  // at freed memory.
  rebind(ct, old, made);
  site->markushDef = made;
  site->markushDefSerial = made->serial;
  // A definition from outside this table's namespaces is not this table's to delete, so it is left
  // alone.
  if (inPlace) DB_CT_DELETE_MARKUSH(old, nullptr);
  return true;
}

// Replaces nested choices in ct itself, one site at a time. A site that cannot be converted is
// skipped and does not stop the others.
void flatten(CtTable *ct) {
  int macros = 0, others = 0;
  DB_CT_CHOM_GET_ATOM_COUNTS(ct, &macros, &others, nullptr, nullptr);
  if (macros + others == 0) return;
  bool converted = false;
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom *site = &ct->atoms[a];
    MarkushDef *def = ckpxAtomDef(site);
    if (def == nullptr || (def->markushClass != MarkushClassSimpleChoice && def->markushClass != MarkushClassList))
      continue;
    // A named definition without inner references is already flat. A site without a name goes on
    // regardless.
    if (site->classValue.name != nullptr && !holdsSites(def)) continue;
    char **texts = DB_CT_CHOM_GET_CHOICES(ct, site->classValue.name, "KPX", 0, 1);
    std::vector<std::string> choices;
    for (char **t = texts; t != nullptr && *t != nullptr; ++t) choices.push_back(*t);
    if (choices.empty()) continue;
    if (convertChoicesToMarkDef(ct, site, choices)) converted = true;
  }
  // The flattened structure is printed only when at least one site was converted.
  if (!converted) return;
  std::string text = ckpxTakeText(DB_CT_KPX_GENERATE(ct));
  printf("# flattened ckpx ");
  DB_CT_KPX_WRITE(stdout, text.c_str());
}

}  // namespace

// The caller owns the buffer. Null means the allocation failed, and an empty text still gives a
// buffer holding the terminating null.
char *ckpxHeapText(const std::string &text) {
  char *out = (char *)CKPX_ALLOC(text.size() + 1);
  if (out != nullptr) memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

extern "C" {

// Copies only the atoms that pass screenable. Null comes back for a null table, when no atom
// passes or when copying fails.
KPX_API CtTable *DB_SRCH2_COPY_FOR_SCREEN(CtTable *ct) {
  if (ct == nullptr) return nullptr;
  CtTable *copy = nullptr;
  bool copied = utlTryAlloc([&] {
    std::vector<int> atoms;
    for (int a = 0; a < ct->atomCount; ++a)
      if (screenable(&ct->atoms[a])) atoms.push_back(a + 1);
    int *map = nullptr;
    if (!atoms.empty()) {
      // A count of 0 asks for the whole table, as in strippedCopy; otherwise the list of 1-based
      // atom numbers is used.
      int count = (int)atoms.size() == ct->atomCount ? 0 : (int)atoms.size();
      copy = DB_CT_UTL_COPY_CT(ct, count, atoms.data(), &map, 0);
    }
  });
  if (!copied) copy = nullptr;
  // Errors are dropped, so a caller can tell a failed copy only by the null result.
  UTL_ERROR_CLEAR();
  return copy;
}

// Returns a stripped copy only if something was stripped; an unchanged structure gives null, as a
// failure does. The number of aromatic bond terms removed is set in both cases.
KPX_API CtTable *DB_CT_CKPX_BUILD_QSTRIP(CtTable *ct, int *aromaticTerms) {
  int ignored = 0;
  if (aromaticTerms == nullptr) aromaticTerms = &ignored;
  *aromaticTerms = 0;
  if (ct == nullptr) return nullptr;
  int stripped = 0;
  CtTable *copy = strippedCopy(ct, aromaticTerms, &stripped);
  if (copy != nullptr && stripped > 0 && !UTL_ERROR_IS_SET()) return copy;
  DB_CT_DELETE_CT(copy);
  UTL_ERROR_ADD_TRACE("DB_CT_CKPX_BUILD_QSTRIP");
  return nullptr;
}

// Returns heap text that the caller must free, or null on failure. The structure passed in may
// come back normalised and reordered, because openValenceText works on it directly.
KPX_API char *DB_CT_CKPX_RGRP_TOV(CtTable *ct) {
  if (ct == nullptr) return nullptr;
  return utlGuardAlloc("DB_CT_CKPX_RGRP_TOV", nullptr, [&] {
    char *text = openValenceText(ct);
    if (text == nullptr) UTL_ERROR_ADD_TRACE("DB_CT_CKPX_RGRP_TOV");
    return text;
  });
}

// Works in place and returns ct itself, not a copy, even when something failed. A caller learns of
// a failure from the error state, and sites converted before it stay converted.
KPX_API CtTable *DB_CT_CKPX_FLATTEN(CtTable *ct) {
  if (ct == nullptr) return nullptr;
  utlGuardAlloc("DB_CT_CKPX_FLATTEN", [&] { flatten(ct); });
  if (UTL_ERROR_IS_SET()) UTL_ERROR_ADD_TRACE("DB_CT_CKPX_FLATTEN");
  return ct;
}

}  // extern "C"
