// Markush references: binding by namespace and name, undefined references,
// the walks, the reference-cycle check, the valence-map check and parts
// rewritten from attachment atoms into valence maps.
#include "core/test_ct_mark_util.h"
#include "support/failing_new.h"

#include <atomic>
#include <cstring>

namespace {

// Most tests here parse a short text through the fixture, which records the table in owned_ for
// deletion, and then call the store functions on it directly, comparing counts, messages and
// pointers. Links from atoms to definitions are what the walks and the cycle check follow, so
// texts with later or altered references go through DB_CT_CONNECT_DEFS or classification first.
// Atom numbers in most calls count from 1, while ct->atoms and the two parity adjustment calls
// count from 0. The library keeps a process-wide error state, which the tests clear between calls
// that set it.
class MarkRef : public MarkTest {
 protected:
  // Loop1 -> Loop2 -> Loop1 (the reader refuses such a text, so the second
  // reference is made afterwards).
  CtTable *cyclic() {
    // Loop2's part is parsed as plain C and N, so the text itself holds only the one-way reference
    // from Loop1 to Loop2.
    CtTable *ct = parse("C{Loop1:CLoop2}{Loop2:CN}");
    if (ct == nullptr) return nullptr;
    CtTable *part = def(ct, nullptr, "Loop2")->parts[0];
    // Atom 2 is the N of that part. Once it is a reference to Loop1, the two definitions refer to
    // each other.
    EXPECT_EQ(DB_CT_ALTER_ATOM_TO_MARKUSH(part, 2, "Loop1"), 1);
    // Binds the altered atom to Loop1's definition. The result is ignored, since callers look only
    // at the links.
    DB_CT_CONNECT_DEFS(ct, nullptr);
    return ct;
  }
};

// Returning non-zero lets the walk go on. The walk passes arg through untouched, so it must point
// to an int.
int countVisit(void *, void *arg) {
  ++*(int *)arg;
  return 1;
}

// Zero ends the walk, and the walk then returns 0 itself. A walk with nothing to visit still
// returns 1, because the callback is not reached.
int stopAtOnce(void *, void *) { return 0; }

TEST_F(MarkRef, ReferencesBindToTheCtBeforeTheGlobalDefinitions) {
  MarkushNamespace *global = DB_CT_GET_GLOBAL_NAMESPACE(nullptr);
  ASSERT_NE(global, nullptr);
  // Made without a CT, so the fixture's owned_ list does not cover it and the test has to release
  // it itself.
  MarkushDef *globalG1 = DB_CT_CREATE_MARKUSH_DEF(global, nullptr, "G1");
  ASSERT_NE(globalG1, nullptr);

  CtTable *own = parse("CG1{G1:C,N}");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->atoms[1].markushDef, def(own, nullptr, "G1"));
  EXPECT_EQ(DB_CT_GET_MARKUSH_BY_NAME(own, nullptr, "G1"), def(own, nullptr, "G1"));
  // G1 exists in the unnamed namespace of both the CT and the global store, yet a lookup under a
  // namespace name does not fall back to either.
  EXPECT_EQ(DB_CT_GET_MARKUSH_BY_NAME(own, "ns", "G1"), nullptr);
  EXPECT_EQ(DB_CT_GET_MARKUSH_BY_NAME(own, nullptr, nullptr), nullptr);

  // This text defines nothing, so its G1 can only come from the global namespace.
  CtTable *bare = parse("CG1");
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->atoms[1].markushDef, globalG1);
  EXPECT_EQ(DB_CT_GET_MARKUSH_BY_NAME(bare, nullptr, "Het"), findDef(global, "Het"));

  // Releasing the global definition leaves a link that is no longer followed.
  MarkushDef *previous = nullptr;
  // The list is singly linked and the delete call takes the predecessor. It stays null if G1 is
  // the first definition.
  for (MarkushDef *d = global->first; d != nullptr && d != globalG1; d = d->next) previous = d;
  DB_CT_DELETE_MARKUSH(globalG1, previous);
  char *name = nullptr;
  capture();
  EXPECT_EQ(DB_CT_GET_MARKUSH_DEF_ATTR_BYREF(bare, 2, MarkushAttrName, &name, 0), 0);
  EXPECT_EQ(captured(), "ERROR: Markush 2 not defined in DB_CT_GET_MARKUSH_DEF_ATTR_BYREF\n");
  // G1 is now neither in the CT nor global, so binding the atom again finds nothing and gives 1.
  EXPECT_EQ(DB_CT_CONNECT_MARKUSH(&bare->atoms[1], nullptr, bare), 1);
}

TEST_F(MarkRef, UndefinedReferencesAreCountedAndNamed) {
  // The G1 definition is not used by the atoms, but it gives the CT a namespace. Without one, the
  // undefined G9 would not be looked at.
  CtTable *ct = parse("CG9{G1:N}");
  ASSERT_NE(ct, nullptr);
  char *message = nullptr;
  EXPECT_GT(DB_CT_CONNECT_DEFS(ct, &message), 0);
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(message, "G9 is undefined");

  // The undefined name now sits inside a part of G1, not among the CT's own atoms, so the message
  // has to name the definition that holds it.
  ct = parse("CG1{G1:CQz}");
  ASSERT_NE(ct, nullptr);
  char buffer[256] = "";
  EXPECT_GT(DB_CT_CONNECT_DEFS_MAP(buffer, ct, &message), 0);
  // With a buffer given, the message is that buffer and not a separate string, so it is valid only
  // as long as the buffer is.
  EXPECT_EQ(message, buffer);
  // The unnamed namespace prints as nothing, which leaves two spaces in a row.
  EXPECT_STREQ(buffer, "FATAL ERROR: Markush G1 in namespace  has undefined reference to Qz\n");

  char *first = nullptr;
  // The result counts the undefined references in this one part, and first receives the name of
  // the undefined one.
  EXPECT_EQ(DB_CT_CONNECT_REFERENCES(def(ct, nullptr, "G1")->parts[0], ct, def(ct, nullptr, "G1"), &first), 1);
  EXPECT_STREQ(first, "Qz");
  // A missing CT gives -1, which cannot be mistaken for a count, and the name left from the call
  // before is reset to null.
  EXPECT_EQ(DB_CT_CONNECT_REFERENCES(nullptr, ct, nullptr, &first), -1);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(DB_CT_CONNECT_REFERENCES(ct, ct, nullptr, nullptr), -1);

  // A part's reference to a later definition of the text is bound here.
  ct = parse("CG1{G1:CG2}{G2:N}");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(DB_CT_CONNECT_DEFS(ct, &message), 0);
  EXPECT_EQ(message, nullptr);
  EXPECT_EQ(def(ct, nullptr, "G1")->parts[0]->atoms[1].markushDef, def(ct, nullptr, "G2"));
  // Without namespaces nothing is looked at.
  EXPECT_EQ(DB_CT_CONNECT_DEFS(parse("CQz"), &message), 0);
}

TEST_F(MarkRef, CycleIsReportedCutAndNotFoundAgain) {
  CtTable *ct = cyclic();
  ASSERT_NE(ct, nullptr);
  // Walks end even before the cycle is cut.
  int visits = 0;
  // The walk starts in Loop1's part, reaches Loop2, then Loop1 through Loop2's part. Loop2 comes
  // up again there and is not visited twice, which makes 2.
  EXPECT_EQ(DB_CT_TRAV_ATOM_MARK(def(ct, nullptr, "Loop1")->parts[0], countVisit, &visits), 1);
  EXPECT_EQ(visits, 2);

  char *message = nullptr;
  EXPECT_EQ(DB_CT_UTL_CHECK_INFINITE(def(ct, nullptr, "Loop1"), &message), 1);
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(message, "Markush reference Loop1 to Loop1 causes infinite loop.");
  message = nullptr;
  // The first check removed the link that closed the cycle, so the same question now gives 0.
  // Checking therefore changes the table.
  EXPECT_EQ(DB_CT_UTL_CHECK_INFINITE(def(ct, nullptr, "Loop1"), &message), 0);
  EXPECT_EQ(DB_CT_UTL_CHECK_INFINITE(def(ct, nullptr, "Loop2"), &message), 0);
  // The cut is made at the reference leading back to the start, Loop2's atom 2, and not at Loop1's
  // reference to Loop2.
  EXPECT_EQ(def(ct, nullptr, "Loop2")->parts[0]->atoms[1].markushDef, nullptr);

  ct = parse("C{Me:CN}");
  ASSERT_NE(ct, nullptr);
  // The shortest possible cycle: the N of Me's only part becomes a reference to Me.
  ASSERT_EQ(DB_CT_ALTER_ATOM_TO_MARKUSH(def(ct, nullptr, "Me")->parts[0], 2, "Me"), 1);
  DB_CT_CONNECT_DEFS(ct, nullptr);
  EXPECT_EQ(DB_CT_UTL_CHECK_INFINITE(def(ct, nullptr, "Me"), &message), 1);
  EXPECT_STREQ(message, "Markush reference Me to Me causes infinite loop.");

  // Nested in-line macros are no cycle.
  ct = parse("C{{C{{N,O}}}}");
  ASSERT_NE(ct, nullptr);
  message = nullptr;
  EXPECT_EQ(DB_CT_UTL_CHECK_INFINITE(ct->atoms[1].markushDef, &message), 0);
  EXPECT_EQ(message, nullptr);

  // A null definition also gives 1 but no message, so a caller must test the message before
  // printing it.
  EXPECT_EQ(DB_CT_UTL_CHECK_INFINITE(nullptr, &message), 1);
  EXPECT_EQ(message, nullptr);

  // The classification calls report it on the standard error stream.
  ct = cyclic();
  ASSERT_NE(ct, nullptr);
  capture();
  // Classification binds the references, meets the cycle and returns 0, with the error state set
  // as well as the text printed.
  EXPECT_EQ(DB_CT_UTL_CLASSIFY_MARKUSHES(ct), 0);
  EXPECT_EQ(captured(), "Markush reference Loop1 to Loop1 causes infinite loop.\n");
  EXPECT_TRUE(UTL_ERROR_IS("INFINITE MARKUSH"));
  UTL_ERROR_CLEAR();
  message = nullptr;
  // Zero here shows that classification has left the cycle cut, just as a direct check does.
  EXPECT_EQ(DB_CT_UTL_CHECK_INFINITE(def(ct, nullptr, "Loop1"), &message), 0);
  // Binding again restores the reference, and the cycle is found again.
  capture();
  EXPECT_EQ(DB_CT_UTL_CLASSIFY_MARKUSHES(ct), 0);
  EXPECT_EQ(captured(), "Markush reference Loop1 to Loop1 causes infinite loop.\n");
}

TEST_F(MarkRef, WalksVisitDefinitionsPartsAndReferences) {
  // A compound CT: the definitions of each child are visited.
  CtTable *container = DB_CT_CREATE_CT(0, 0);
  // Only parse() fills owned_, so a table made by hand must be added to it.
  owned_.push_back(container);
  for (const char *name : {"A1x", "B1x"}) {
    CtTable *child = DB_CT_CREATE_CT(0, 0);
    ASSERT_NE(DB_CT_CREATE_MARKUSH_DEF(DB_CT_CREATE_NAMESPACE(child, nullptr), child, name), nullptr);
    ASSERT_TRUE(DB_CT_ADD_CHILD(container, child));
  }
  int visits = 0;
  // The container has no definitions of its own. The two visits are A1x and B1x, one from each
  // child.
  EXPECT_EQ(DB_CT_TRAV_MARK(container, countVisit, &visits), 1);
  EXPECT_EQ(visits, 2);
  EXPECT_EQ(DB_CT_TRAV_MARK(container, stopAtOnce, nullptr), 0);
  EXPECT_EQ(DB_CT_TRAV_MARK(nullptr, countVisit, &visits), 0);

  CtTable *ct = parse("CG1{G1:CG2}{G2:N,O}");
  ASSERT_NE(ct, nullptr);
  DB_CT_CONNECT_DEFS(ct, nullptr);
  // Definitions held by a part itself are not walked by the CT walks.
  CtTable *part = def(ct, nullptr, "G1")->parts[0];
  // If the CT walk went into parts, this definition would raise the next count from 2 to 3.
  ASSERT_NE(DB_CT_CREATE_MARKUSH_DEF(DB_CT_CREATE_NAMESPACE(part, "x"), part, "Own"), nullptr);
  visits = 0;
  EXPECT_EQ(DB_CT_TRAV_MARK(ct, countVisit, &visits), 1);
  EXPECT_EQ(visits, 2);
  visits = 0;
  // Three matches the parts and not the definitions: one of G1, plus N and O of G2.
  EXPECT_EQ(DB_CT_TRAV_MARK_CT(ct, countVisit, &visits), 1);
  EXPECT_EQ(visits, 3);
  visits = 0;
  EXPECT_EQ(DB_CT_TRAV_ATOM_MARK(ct, countVisit, &visits), 1);
  EXPECT_EQ(visits, 2) << "G1, then G2 through G1's part";
  visits = 0;
  // Again parts, now reached through references: G1's single part, then N and O by way of the G2
  // atom in it.
  EXPECT_EQ(DB_CT_TRAV_ATOM_MARK_CT(ct, countVisit, &visits), 1);
  EXPECT_EQ(visits, 3);
  visits = 0;
  EXPECT_EQ(DB_CT_TRAV_MARKDEF(def(ct, nullptr, "G2"), countVisit, &visits), 1);
  EXPECT_EQ(visits, 2);
  MarkushDef *empty = DB_CT_CREATE_MARKUSH_DEF(DB_CT_CREATE_NAMESPACE(ct, nullptr), ct, "G3");
  EXPECT_EQ(DB_CT_TRAV_MARKDEF(empty, stopAtOnce, nullptr), 1);
}

TEST_F(MarkRef, ValenceMapCheck) {
  CtTable *ct = parse("CG1{G1:CC,CCC}");
  ASSERT_NE(ct, nullptr);
  ASSERT_TRUE(DB_CT_UTL_CLASSIFY_MARKUSHES(ct));
  // The CT has two atoms, a carbon and the reference G1. Atom ids 0 and 3 are therefore out of
  // range, a valence on the carbon is reset from 2 to 0, and the reference keeps its valence 1 but
  // is refused with 0.
  struct Case {
    int atom, valence;
    int result, valenceAfter;
    const char *message;
    const char *error;
  } cases[] = {
      {0, 0, 1, 0, "A Markush <v=> references invalid atom id:0", "VALENCE-OUT-OF-RANGE"},
      {3, 1, 1, 1, "A Markush <v=> references invalid atom id:3", "VALENCE-OUT-OF-RANGE"},
      {1, 2, 0, 0, nullptr, nullptr},
      {2, 1, 0, 1, nullptr, nullptr},
      {2, 0, 1, 0, "A valence references a markush without identifying which open valence.  atom:2 (4)", nullptr},
  };
  for (const Case &c : cases) {
    int atoms[] = {c.atom};
    int valences[] = {c.valence};
    char *message = nullptr;
    // A result of 0 means the map is acceptable. The valences are corrected in place, so the
    // caller's array may differ afterwards even on success.
    EXPECT_EQ(DB_CT_MARK_CHECK_VALENCE(ct, 1, atoms, valences, &message), c.result) << c.atom;
    EXPECT_EQ(valences[0], c.valenceAfter) << c.atom;
    EXPECT_STREQ(message, c.message) << c.atom;
    if (c.error != nullptr) {
      EXPECT_TRUE(UTL_ERROR_IS(c.error));
    }
    UTL_ERROR_CLEAR();
  }
  char *message = nullptr;
  int one[] = {1};
  EXPECT_EQ(DB_CT_MARK_CHECK_VALENCE(ct, 0, one, one, &message), 1);
  EXPECT_STREQ(message, "Invalid arg.");
}

TEST_F(MarkRef, AttachmentAtomsBecomeAValenceMap) {
  // R1-C-C-R2: a part of the two carbons with the map (1, 0), (2, 0).
  CtTable *part = DB_CT_CREATE_CT(0, 0);
  // The atoms are created in the order R2, C, O, R1, so a map sorted by R number differs from one
  // in atom order.
  ASSERT_EQ(DB_CT_CREATE_R_GROUP(part, 2), 1);
  DB_CT_CREATE_ELEM_ATOM(part, "C");
  DB_CT_CREATE_ELEM_ATOM(part, "O");
  DB_CT_CREATE_R_GROUP(part, 1);
  DB_CT_CREATE_BOND(part, 1, 2);
  DB_CT_CREATE_BOND(part, 2, 3);
  DB_CT_CREATE_BOND(part, 3, 4);
  CtTable *original = part;
  int n = 0;
  int *atoms = nullptr, *valences = nullptr;
  // The call replaces the pointer in part, which is why the table is put into owned_ only
  // afterwards; registered earlier, the list would hold the former pointer.
  ASSERT_EQ(DB_CT_MARKUSH_FIX_VALENCE_ATOMS(&part, &n, &atoms, &valences), 1);
  owned_.push_back(part);
  EXPECT_NE(part, original);
  ASSERT_EQ(part->atomCount, 2);
  EXPECT_EQ(part->atoms[0].classValue.number, 6);
  EXPECT_EQ(part->bondCount, 1);
  ASSERT_EQ(n, 2);
  // With R2 and R1 gone, C is atom 1 and O is atom 2. R1 was bonded to O and comes first, giving 2
  // and then 1.
  EXPECT_EQ(atoms[0], 2) << "R1 sits on the oxygen";
  EXPECT_EQ(atoms[1], 1);
  EXPECT_EQ(valences[0], 0);
  // The output arrays belong to the caller.
  UTL_DMEM_FREE(atoms, __FILE__, __LINE__);
  UTL_DMEM_FREE(valences, __FILE__, __LINE__);

  // A part with a valence map is kept; the outputs are copies of its map.
  CtTable *kept = part;
  // Any output that is not wanted can be passed as null, as the valences are here.
  ASSERT_EQ(DB_CT_MARKUSH_FIX_VALENCE_ATOMS(&part, &n, &atoms, nullptr), 1);
  EXPECT_EQ(part, kept);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(atoms[1], 1);
  UTL_DMEM_FREE(atoms, __FILE__, __LINE__);

  // Without attachment atoms nothing changes.
  CtTable *plain = parse("CCO");
  CtTable *same = plain;
  ASSERT_EQ(DB_CT_MARKUSH_FIX_VALENCE_ATOMS(&plain, &n, nullptr, nullptr), 1);
  EXPECT_EQ(plain, same);
  // n still held 2 from the call before, so it is written even when there is nothing to convert.
  EXPECT_EQ(n, 0);
}

TEST_F(MarkRef, AttachmentRemovalAdjustsParity) {
  // Neighbours of the centre in atom order; R1 is taken first, then R2.
  struct Case {
    std::vector<const char *> neighbours;
    int before, after;
  } cases[] = {
      {{"R2", "C", "R1", "H"}, CtChiralityN, CtChiralityN},  // positions 2 then 0: even
      {{"C", "R1", "H", "F"}, CtChiralityN, CtChiralityI},   // position 1: odd
      {{"C", "R1", "H", "F"}, CtChiralityI, CtChiralityN},
      {{"C", "R1", "H", "F"}, CtChiralityR, CtChiralityR},  // only N and I change
  };
  for (const Case &c : cases) {
    CtTable *ct = DB_CT_CREATE_CT(0, 0);
    owned_.push_back(ct);
    DB_CT_CREATE_ELEM_ATOM(ct, "C");
    // Slot 0 is for R1 and slot 1 for R2, whatever order they are created in, since the adjustment
    // takes them in array order.
    std::vector<int> centres, valenceAtoms(2, -1);
    for (const char *name : c.neighbours) {
      int atom = name[0] == 'R' ? DB_CT_CREATE_R_GROUP(ct, name[1] - '0') : DB_CT_CREATE_ELEM_ATOM(ct, name);
      DB_CT_CREATE_BOND(ct, 1, atom);
      // The creating calls return ids from 1, while the adjustment expects indexes from 0.
      if (name[0] == 'R') valenceAtoms[(size_t)(name[1] - '1')] = atom - 1;
    }
    if (valenceAtoms[1] < 0) valenceAtoms.pop_back();
    // Centres and valence atoms are parallel arrays. Each entry names the same centre, the carbon
    // at index 0.
    centres.assign(valenceAtoms.size(), 0);
    ASSERT_TRUE(DB_CT_SET_ELEM_ATOM_ATTR_CHIRALITY(ct, 1, c.before, 0, 0));
    DB_CT_ADJUST_CHIRAL_CENTERS(ct, (int)centres.size(), centres.data(), valenceAtoms.data());
    int index = 0;
    CtAtomAttr *entry = DB_CT_GET_ATOM_ATTR_P(&ct->atoms[0], CtAtomChirality, 1, &index);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->value.i, c.after) << c.neighbours[0] << c.neighbours[1];
  }

  // A double bond C(R1)=C: the stereo value flips with an odd position.
  CtTable *ct = parse("FC(R1)=C(F)F");
  ASSERT_NE(ct, nullptr);
  ASSERT_TRUE(DB_CT_SET_BOND_ATTR_BOND_STEREO(ct, 3, CtBondStereoN));
  // Indexes from 0: F is 0, the first carbon 1 and R1 2. R1 is second among that carbon's
  // neighbours, position 1, so N turns into I. Bond 3, counted from 1, is the double bond.
  int centre[] = {1}, valence[] = {2};
  DB_CT_ADJUST_STEREO_BONDS(ct, 1, centre, valence);
  int value = 0;
  ASSERT_TRUE(DB_CT_GET_BOND_ATTR(ct, 3, CtBondStereo, &value));
  EXPECT_EQ(value, CtBondStereoI);
}

TEST_F(MarkRef, ParityAdjustmentSurvivesRunningOutOfMemory) {
  // No exception leaves the calls when their scratch lists cannot be made.
  bool finished = false;
  // Each round lets the failure strike one allocation later, until a round gets through without
  // meeting it. The limit of 200 keeps the loop finite.
  for (long k = 0; k < 200 && !finished; ++k) {
    SCOPED_TRACE(k);
    CtTable *ct = parse("FC(R1)=C(F)F");
    ASSERT_NE(ct, nullptr);
    ASSERT_TRUE(DB_CT_SET_BOND_ATTR_BOND_STEREO(ct, 3, CtBondStereoN));
    ASSERT_TRUE(DB_CT_SET_ELEM_ATOM_ATTR_CHIRALITY(ct, 2, CtChiralityN, 0, 0));
    int centre[] = {1}, valence[] = {2};
    // Armed only after the table is built, so that the failure falls in the adjustment calls and
    // not in the parser.
    kpxFailNewAt.store(k);
    DB_CT_ADJUST_CHIRAL_CENTERS(ct, 1, centre, valence);
    DB_CT_ADJUST_STEREO_BONDS(ct, 1, centre, valence);
    // A value still at zero or above means the failure was not reached. Swapping in -1 also
    // disarms it before the checks and the next parse allocate.
    finished = kpxFailNewAt.exchange(-1) >= 0;
    if (!finished) {
      EXPECT_TRUE(UTL_ERROR_IS("OUT_OF_MEMORY"));
    }
    UTL_ERROR_CLEAR();
  }
  EXPECT_TRUE(finished);
}

}  // namespace
