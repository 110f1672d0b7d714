// Serialised CT images: the writer (sized first, then written once) and the restorer, which
// checks the image and decodes it into native records in one arena.
#include "ct_ser_internal.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kpxchem/core.h"

namespace {

// Record sizes of the wire format.
enum : uint32_t {
  // The sizes belong to the wire format and not to the native structs. Writer and Reader address
  // the fields by literal offsets within them, so a field that is added or moved has to change in
  // both classes, and the size with it.
  kCtSize = 104,
  kAtomSize = 56,
  kNeighbourSize = 12,
  kAtomAttrSize = 32,
  kBondSize = 36,
  kBondAttrSize = 20,
  kExprSize = 20,
  kExprChildSize = 8,
  kIsNotSize = 16,
  kCtAttrSize = 40,
  kOffsetRecordSize = 16,
  kListSize = 28,
  kPointSize = 24,
  kValenceEntrySize = 4
};

const int kMaxCtDepth = 64;      // nesting of child and IS=/NOT= query CTs
const int kMaxExprDepth = 1000;  // nesting of expression nodes

// One text for the module, cleared at the start of each restore and then only appended to.
char errorText[800];

// A type the table does not know gives CtAttrFormNone, which the switches in Writer and Reader
// handle in their default case as two plain integers.
int attrForm(int type) {
  const CtAttrTypeInfo *info = DB_CT_CT_ATTR_TYPE_INFO(type);
  return info == nullptr ? CtAttrFormNone : info->form;
}

// The three list forms share one chained layout, so one routine on each side serves them all.
bool listForm(int form) { return form == CtAttrFormList || form == CtAttrFormPairList || form == CtAttrFormSetList; }

// ---- Writing ----------------------------------------------------------------------

class Writer {
 public:
  // Walks a CT depth first and lays its blocks one after another, with offsets from the start of
  // the image as links. With a null base it only adds up sizes; with a real base the same walk
  // stores the bytes. Both walks must reserve the same blocks, so whether a block is reserved must
  // not depend on base_. Mode 1 leaves out expressions and mode 2 adds the CT attributes; other
  // modes write expressions but no CT attributes.
  Writer(unsigned char *base, int mode) : base_(base), mode_(mode) {}
  uint64_t used() const { return used_; }

  // Returns the offset of the CT record. The arrays are reserved before any element is written, so
  // each is contiguous and neighbour entries can refer to bonds not written yet. What hangs off
  // the elements follows in the order atoms, bonds, CT attributes, children. Reader::ct visits
  // them in this order and refuses an offset that goes backwards, so the order cannot change on
  // one side alone.
  uint32_t ct(const CtTable *ct) {
    uint32_t at = block(kCtSize);
    uint32_t atoms = ct->atomCount > 0 ? block((uint64_t)kAtomSize * ct->atomCount) : 0;
    uint32_t bonds = ct->bondCount > 0 ? block((uint64_t)kBondSize * ct->bondCount) : 0;
    uint32_t children = ct->childCount > 0 && ct->children ? block(4ull * ct->childCount) : 0;
    bool attrs = mode_ == 2 && ct->ctAttrCount > 0 && ct->ctAttrs != nullptr;
    uint32_t attrArray = attrs ? block((uint64_t)kCtAttrSize * ct->ctAttrCount) : 0;
    put(at + 0x00, ct->kind);
    put(at + 0x04, ct->id);
    // A count without an array is written as 0, because the reader insists that count and offset
    // are either both zero or both set.
    put(at + 0x08, children ? ct->childCount : 0);
    put(at + 0x0c, ct->nextAtomSerial);
    put(at + 0x10, ct->atomCount);
    put(at + 0x14, ct->atomCapacity);
    put(at + 0x18, atoms);
    put(at + 0x1c, ct->nextBondSerial);
    put(at + 0x20, ct->bondCount);
    put(at + 0x24, ct->bondCapacity);
    put(at + 0x28, bonds);
    put(at + 0x2c, children);
    put(at + 0x34, ct->markushDefCounter);
    put(at + 0x44, ct->ctAttrMask);
    put(at + 0x48, attrs ? ct->ctAttrCount : 0);
    put(at + 0x4c, attrs ? ct->ctAttrCount : 0);
    put(at + 0x50, attrArray);
    put(at + 0x54, ct->normState);
    put(at + 0x60, ct->anchor);
    put(at + 0x64, ct->reactantCount);
    for (int a = 0; a < ct->atomCount; ++a) atom(ct, atoms + kAtomSize * (uint32_t)a, ct->atoms[a], bonds);
    for (int b = 0; b < ct->bondCount; ++b) bond(bonds + kBondSize * (uint32_t)b, ct->bonds[b]);
    for (int i = 0; attrs && i < ct->ctAttrCount; ++i) ctAttr(attrArray + kCtAttrSize * (uint32_t)i, ct->ctAttrs[i]);
    // A null child keeps its slot with offset 0, so the positions that divide reactants from
    // products survive.
    for (int i = 0; children && i < ct->childCount; ++i)
      put(children + 4 * (uint32_t)i, ct->children[i] ? this->ct(ct->children[i]) : 0);
    return at;
  }

 private:
  // A zeroed block at the next multiple of 8, the gap before it zeroed; 0 for size 0.
  uint32_t block(uint64_t size) {
    if (size == 0) return 0;
    // Rounds up to 8: at 105 bytes used the block starts at 112 and the seven bytes between are
    // cleared, at 104 it starts at 104. used_ is 64 bits wide, so the sizing walk can run past the
    // 32-bit range and DB_CT_SER_CT_SAVE can refuse the result.
    uint64_t at = (used_ + 7) & ~(uint64_t)7;
    if (base_ != nullptr) memset(base_ + used_, 0, (size_t)(at + size - used_));
    used_ = at + size;
    return (uint32_t)at;
  }
  // Negative values travel in unsigned form: a reactantCount of -1 is stored as 0xFFFFFFFF, and
  // Reader::geti turns it back into -1.
  void put(uint32_t at, int value) { put(at, (uint32_t)value); }
  void put(uint32_t at, uint32_t value) {
    if (base_ != nullptr) dbCtSerPut32(base_ + at, value);
  }
  // The low byte goes first: 0x0102 is stored as 02 01, which Reader::get16 puts together again.
  void put16(uint32_t at, unsigned value) {
    if (base_ == nullptr) return;
    base_[at] = (unsigned char)value;
    base_[at + 1] = (unsigned char)(value >> 8);
  }
  void put8(uint32_t at, unsigned value) {
    if (base_ != nullptr) base_[at] = (unsigned char)value;
  }
  // Eight bytes of a value word, as they stand (a double, or two 16-bit halves).
  void putRaw(uint32_t at, const void *from, size_t size) {
    if (base_ != nullptr) memcpy(base_ + at, from, size);
  }
  uint32_t text(const char *text) {
    // Null and empty stay distinct: null is offset 0, while an empty text gets a block that holds
    // just its terminator.
    if (text == nullptr) return 0;
    size_t size = strlen(text) + 1;
    uint32_t at = block(size);
    putRaw(at, text, size);
    return at;
  }

  // A user flag (value, then name text) or user value (value text, then name
  // text): the same pair of words in atom, bond and CT attribute entries.
  void named(uint32_t valueAt, bool flag, int value, const char *valueText, const char *name) {
    put(valueAt, flag ? (uint32_t)value : text(valueText));
    put(valueAt + 4, text(name));
  }

  void atom(const CtTable *ct, uint32_t at, const CtAtom &atom, uint32_t bonds) {
    put(at + 0x00, atom.atomClass);
    put(at + 0x04, atom.serial);
    // classValue is taken as a name only for a Markush reference and as a number for other
    // classes, so the class has to be known before this word can be read.
    if (atom.atomClass == CtAtomMarkushRef) put(at + 0x08, text(atom.classValue.name));
    else put(at + 0x08, atom.classValue.number);
    if (atom.neighbourCount > 0) {
      uint32_t nb = block((uint64_t)kNeighbourSize * atom.neighbourCount);
      put(at + 0x0c, nb);
      for (int i = 0; i < atom.neighbourCount; ++i) {
        const CtNeighbour &n = atom.neighbours[i];
        uint32_t e = nb + kNeighbourSize * (uint32_t)i;
        // A bond pointer becomes the offset of its record, worked out from its index in ct->bonds:
        // index 3 gives bonds + 108. The pointer therefore has to lie in this CT's own bond array.
        put(e + 0x00, n.bond ? bonds + kBondSize * (uint32_t)(n.bond - ct->bonds) : 0);
        put(e + 0x04, n.neighbour);
        put(e + 0x08, n.order);
      }
    }
    if (atom.attrCount > 0) {
      uint32_t list = block((uint64_t)kAtomAttrSize * atom.attrCount);
      put(at + 0x18, list);
      for (int i = 0; i < atom.attrCount; ++i) atomAttr(list + kAtomAttrSize * (uint32_t)i, atom.attrs[i]);
    }
    // Comes after the attribute entries, since the reader takes the blocks in that order and
    // checks the leaves against the number of entries.
    if (mode_ != 1 && atom.expression != nullptr) put(at + 0x10, expression(atom.expression));
    put(at + 0x1c, atom.extendedConnectivity);
    put(at + 0x20, atom.smallestRing);
    put(at + 0x24, atom.presenceMask);
    put16(at + 0x28, atom.neighbourCount);
    put16(at + 0x2a, atom.neighbourCapacity);
    put16(at + 0x2c, atom.declaredOrderCount);
    put16(at + 0x2e, atom.attrCount);
    put16(at + 0x30, atom.attrCount);
    put16(at + 0x32, atom.mapNumber);
    put8(at + 0x34, atom.cover);
    put8(at + 0x35, atom.nonCovering);
  }

  void atomAttr(uint32_t at, const CtAtomAttr &e) {
    put(at + 0x00, e.code);
    // The code decides what the value words hold: offsets of texts, a chain of query CTs, one
    // double across both words, or two integers. User entries and IS or NOT entries return early,
    // which leaves their third word zero.
    switch (e.code) {
      case CtAtomUserFlag:
      case CtAtomUserValue: named(at + 0x08, e.code == CtAtomUserFlag, e.value.i, e.value.text, e.second.text); return;
      case CtAtomIs:
      case CtAtomNot: put(at + 0x08, isNot(e.value.isNot)); return;
      case CtAtomFractionalCharge: putRaw(at + 0x08, &e.value.d, 8); break;
      default:
        put(at + 0x08, e.value.i);
        put(at + 0x0c, e.second.i);
        break;
    }
    // The weight range is not carried; every other third word is a plain value.
    if (!(e.code == CtAtomMolWeight && e.value.i == 0)) putRaw(at + 0x10, &e.third, 8);
  }

  // Returns the offset of the first node, or 0 for an empty chain. The offset of a successor is
  // not known while its predecessor is being written, so the link is filled in one round later.
  // The query CT of a node lies between it and the next node.
  uint32_t isNot(const CtIsNotNode *node) {
    uint32_t first = 0, previous = 0;
    for (; node != nullptr; node = node->next) {
      uint32_t at = block(kIsNotSize);
      if (previous) put(previous + 0x0c, at);
      else first = at;
      if (node->query) put(at + 0x00, ct(node->query));
      previous = at;
    }
    return first;
  }

  // The first loop fills in kinds and leaf numbers, the second appends the subtrees and stores
  // their offsets. Each subtree thus lies behind the complete child array, in the order in which
  // the reader descends.
  uint32_t expression(const CtExprNode *node) {
    uint32_t at = block(kExprSize);
    put(at + 0x00, node->simple);
    put(at + 0x04, node->op);
    put(at + 0x08, node->capacity);
    put(at + 0x0c, node->count);
    uint32_t children = node->count > 0 ? block((uint64_t)kExprChildSize * node->count) : 0;
    put(at + 0x10, children);
    for (int i = 0; i < node->count; ++i) {
      const CtExprChild &c = node->children[i];
      uint32_t e = children + kExprChildSize * (uint32_t)i;
      put(e, c.kind);
      if (c.kind == CtExprLeaf) put(e + 4, c.value.leaf);
    }
    for (int i = 0; i < node->count; ++i) {
      const CtExprChild &c = node->children[i];
      if (c.kind == CtExprSubNode && c.value.node)
        put(children + kExprChildSize * (uint32_t)i + 4, expression(c.value.node));
    }
    return at;
  }

  void bond(uint32_t at, const CtBond &bond) {
    put(at + 0x00, bond.atom1);
    put(at + 0x04, bond.atom2);
    put(at + 0x08, bond.serial);
    put(at + 0x0c, bond.presenceMask);
    // Reader::bond takes the count from this byte; the 16-bit copy after it is not read back.
    put8(at + 0x11, bond.attrCount);
    put16(at + 0x12, bond.attrCount);
    put(at + 0x1c, bond.extendedConnectivity);
    put(at + 0x20, bond.simpleType);
    if (bond.attrCount > 0) {
      uint32_t list = block((uint64_t)kBondAttrSize * bond.attrCount);
      put(at + 0x14, list);
      for (int i = 0; i < bond.attrCount; ++i) {
        const CtBondAttr &e = bond.attrs[i];
        uint32_t entry = list + kBondAttrSize * (uint32_t)i;
        put(entry + 0x00, e.code);
        switch (e.code) {
          case CtBondUserFlag:
          case CtBondUserValue:
            named(entry + 0x04, e.code == CtBondUserFlag, e.value.i, e.value.text, e.second.text);
            break;
          case CtBondUserType: put(entry + 0x04, text(e.value.text)); break;
          default:
            put(entry + 0x04, e.value.i);
            put(entry + 0x08, e.second.i);
            break;
        }
      }
    }
    if (mode_ != 1 && bond.expression != nullptr) put(at + 0x18, expression(bond.expression));
  }

  void ctAttr(uint32_t at, const CtAttribute &attr) {
    put(at + 0x00, attr.type);
    put(at + 0x04, attr.compound);
    put(at + 0x18, attr.flags);
    if (attr.offset != nullptr) {
      // Printed in the storing walk only, otherwise the sizing walk would print the same line a
      // second time.
      if (base_ != nullptr) fprintf(stderr, "ATTRIBUTE #%d, offset2D != 0\n", attr.type);
      uint32_t record = block(kOffsetRecordSize);
      putRaw(record, attr.offset, kOffsetRecordSize);
      put(at + 0x08, record);
    }
    int form = attrForm(attr.type);
    // Type, compound, flags and offset record have been written by now, so the attribute comes
    // back with these but without a value.
    if (attr.type == CtCtPrivData) return;  // private data is not carried
    switch (form) {
      case CtAttrFormPoints: {
        // For this form value.i is the number of points. Each is three doubles copied raw, so 10
        // points take 240 bytes.
        int count = attr.secondValue.points ? attr.value.i : 0;
        put(at + 0x10, count);
        if (count > 0) {
          uint32_t points = block((uint64_t)kPointSize * count);
          putRaw(points, attr.secondValue.points, (size_t)kPointSize * count);
          put(at + 0x14, points);
        }
        return;
      }
      case CtAttrFormNamedText:
      case CtAttrFormFlag:
        named(at + 0x10, form == CtAttrFormFlag, attr.value.i, attr.value.text, attr.secondValue.text);
        return;
      case CtAttrFormText: put(at + 0x10, text(attr.value.text)); return;
      case CtAttrFormValenceMap: {
        int count = attr.secondValue.valenceMap ? attr.value.i : 0;
        put(at + 0x10, count);
        if (count > 0) {
          uint32_t entries = block((uint64_t)kValenceEntrySize * count);
          for (int i = 0; i < count; ++i) {
            put16(entries + 4 * (uint32_t)i, attr.secondValue.valenceMap[i].atom);
            put16(entries + 4 * (uint32_t)i + 2, attr.secondValue.valenceMap[i].valence);
          }
          put(at + 0x14, entries);
        }
        return;
      }
      case CtAttrFormOccurs:
        // Nothing of the range itself is stored. The note is again limited to the storing walk.
        if (base_ != nullptr) fputs("CT ATTRIBUTE: CtCtRangeOccurrence\n", stderr);
        return;
      default:
        if (listForm(form)) {
          put(at + 0x10, list(attr.value.list));
          return;
        }
        put(at + 0x10, attr.value.i);
        put(at + 0x14, attr.secondValue.i);
        return;
    }
  }

  // Links the nodes like isNot, one round late. Name, key and items of a node are written before
  // the next node is reserved, which is the order Reader::list follows.
  uint32_t list(const CtAttrList *node) {
    uint32_t first = 0, previous = 0;
    for (; node != nullptr; node = node->next) {
      uint32_t at = block(kListSize);
      if (previous) put(previous + 0x18, at);
      else first = at;
      put(at + 0x00, node->itemKind);
      put(at + 0x04, node->type);
      put(at + 0x08, text(node->name));
      put(at + 0x0c, text(node->key));
      int count = node->items ? node->count : 0;
      put(at + 0x10, node->count);
      if (count > 0) {
        uint32_t items = block(4ull * count);
        for (int i = 0; i < count; ++i) put(items + 4 * (uint32_t)i, node->items[i]);
        put(at + 0x14, items);
      }
      previous = at;
    }
    return first;
  }

  unsigned char *base_;
  int mode_;
  // Starts behind the buffer header, so used() is the size of the whole image and offset 0 stays
  // free to mean none.
  uint64_t used_ = kSerHeaderSize;
};

}  // namespace

// ---- Arenas -----------------------------------------------------------------------

struct SerArena {
  // Holds kArenaMagic while the arena is in use; DB_CT_SER_DELETE_CT goes by it to recognise a CT
  // that a restore has made.
  uint32_t magic;
  DbCtSerBuffer *buffer;  // the buffer the CT came from
  size_t size;            // bytes after the header
  // Bytes handed out so far, padding included, counted from the same point as size. Nothing is
  // given back singly; the records and texts of a restored CT go together with the arena.
  size_t taken;
};

namespace {

const uint32_t kArenaMagic = 0x5345524Eu;
// The top CT follows the arena header at this distance.
const size_t kArenaHead = (sizeof(SerArena) + 15) & ~(size_t)15;

unsigned char *arenaBytes(SerArena *arena) { return (unsigned char *)arena + kArenaHead; }

// ---- Restoring --------------------------------------------------------------------

// Each level that fails adds its name to the error text as the walk unwinds.
const char kLevelCt[] = " in dbCtSerRestoreCt\n";
const char kLevelCtFast[] = " in dbCtSerRestoreCtFast\n";
const char kLevelIsNot[] = " in dbCtSerRestoreIsNot\n";
const char kLevelExpr[] = " in dbCtSerRestoreExpression\n";
const char kLevelList[] = " in dbCtSerRestoreReorderAttr\n";

// Decodes an image into native records placed in the arena. Blocks are claimed through take(),
// which lets cursor_ move only forwards, so they cannot overlap and no chain or tree can lead back
// to an earlier block; this bounds the walk by the size of the image. A failed check returns false
// up through all levels, and the caller of top() then drops the half-filled records with the
// arena.
class Reader {
 public:
  // Reading may ask for less than was written: mode 1 passes over expressions, and modes other
  // than 2 pass over CT attributes, whose blocks are then just not taken. fast only selects the
  // level name used in error texts.
  Reader(const unsigned char *image, uint32_t used, SerArena *arena, int mode, bool fast)
      : image_(image), used_(used), arena_(arena), fast_(fast), dropExpressions_(mode == 1), keepAttrs_(mode == 2) {}

  bool top(CtTable *ct) { return this->ct(ct, 0, kSerHeaderSize, 0); }

 private:
  uint32_t get(uint32_t at) const { return dbCtSerGet32(image_ + at); }
  int geti(uint32_t at) const { return (int)get(at); }
  unsigned get16(uint32_t at) const { return (unsigned)image_[at] | (unsigned)image_[at + 1] << 8; }

  // The constant false lets a check report and fail in one return statement.
  bool wrongOffset(uint32_t field, uint32_t value) {
    dbCtSerErrorAdd("ERROR: Wrong offset:  0x%0X (value=0x%0X)\n", field, value);
    return false;
  }
  // The block of size bytes that field points to: a multiple of 4, after the
  // block before it, inside the used part.
  bool take(uint32_t field, uint32_t offset, uint64_t size) {
    // Offset 0 fails as well, because cursor_ starts behind the header. Where 0 means absent, the
    // callers test for it before they come here.
    if (offset % 4 != 0 || offset > used_ || offset < cursor_) return wrongOffset(field, offset);
    // The sum is 64 bits wide, so a large offset cannot wrap. With 200 bytes used, a block of 56
    // at 144 ends at 200 and passes, while one at 148 would end at 204 and is refused.
    if (offset + size > used_) {
      dbCtSerErrorAdd("ERROR: Wrong address: %0X\n", used_);
      return false;
    }
    // The next block may start at this end or later, which leaves room for the writer's padding
    // and for blocks passed over.
    cursor_ = offset + size;
    return true;
  }
  // A count field: 0 or more and, for an array of that many elements of size
  // bytes, not beyond the image.
  bool count(uint32_t field, int value, uint64_t size) {
    // The sign is tested first, so the product cannot wrap. With 500 bytes used, nine atoms of 56
    // bytes would need 504 and are refused before memory is set aside for them.
    if (value < 0 || (uint64_t)value * size > used_) return wrongOffset(field, (uint32_t)value);
    return true;
  }
  // Hands out n elements at an 8-byte boundary. They are zeroed, so whatever the image does not
  // carry stays 0 or null. Asking for 0 elements returns null without an error text, which callers
  // would take for a failure, so they ask only for a positive number.
  template <class T>
  T *alloc(uint64_t n) {
    size_t at = (arena_->taken + 7) & ~(size_t)7;
    uint64_t bytes = sizeof(T) * n;
    if (n == 0) return nullptr;
    if (at + bytes > arena_->size) {
      dbCtSerErrorAdd("ERROR: Wrong address: %0X\n", used_);
      return nullptr;
    }
    arena_->taken = at + (size_t)bytes;
    T *out = (T *)(arenaBytes(arena_) + at);
    memset((void *)out, 0, (size_t)bytes);
    return out;
  }
  // A text ending inside the image, copied into the arena; 0 gives nullptr.
  bool text(uint32_t field, char **out) {
    uint32_t offset = get(field);
    *out = nullptr;
    if (offset == 0) return true;
    // The offset must be below used_, not equal to it, so that at least one byte is left to
    // search. The search then ends at the used part, and a text without a terminator in it is
    // refused.
    if (offset % 4 != 0 || offset >= used_ || offset < cursor_) return wrongOffset(field, offset);
    const void *end = memchr(image_ + offset, '\0', used_ - offset);
    if (end == nullptr) {
      dbCtSerErrorAdd("ERROR: Wrong address: %0X\n", used_);
      return false;
    }
    // The terminator is counted in, so the block taken and the copy both include it.
    size_t size = (size_t)((const unsigned char *)end - (image_ + offset)) + 1;
    if (!take(field, offset, size)) return false;
    char *copy = alloc<char>(size);
    if (copy == nullptr) return false;
    memcpy(copy, image_ + offset, size);
    *out = copy;
    return true;
  }
  // The reader's side of Writer::named.
  bool named(uint32_t valueAt, bool flag, int *value, char **valueText, char **name) {
    if (flag) *value = geti(valueAt);
    else if (!text(valueAt, valueText)) return false;
    return text(valueAt + 4, name);
  }
  bool fail(const char *level) {
    dbCtSerErrorAdd("%s", level);
    return false;
  }

  // Fills a zeroed CT from the record at offset at; field is where that offset was found and
  // serves the error text. Counts and offsets are checked before arrays are allocated, and arrays
  // exist before elements are decoded. ringLevel is not in the image and stays 0, which marks ring
  // perception as stale.
  bool ct(CtTable *ct, uint32_t field, uint32_t at, int depth) {
    const char *level = fast_ ? kLevelCtFast : kLevelCt;
    // Bounds the recursion, and with it the stack: child CTs and IS or NOT queries both come here
    // with depth + 1. The comma expression first adds the message and then returns the false of
    // fail().
    if (depth > kMaxCtDepth) return wrongOffset(field, at), fail(level);
    if (!take(field, at, kCtSize)) return fail(level);
    ct->kind = geti(at + 0x00);
    ct->id = geti(at + 0x04);
    ct->childCount = geti(at + 0x08);
    ct->nextAtomSerial = geti(at + 0x0c);
    ct->atomCount = geti(at + 0x10);
    ct->nextBondSerial = geti(at + 0x1c);
    ct->bondCount = geti(at + 0x20);
    ct->markushDefCounter = geti(at + 0x34);
    ct->ctAttrMask = get(at + 0x44);
    ct->normState = geti(at + 0x54);
    ct->anchor = geti(at + 0x60);
    ct->reactantCount = geti(at + 0x64);
    int attrCount = geti(at + 0x48);
    uint32_t atoms = get(at + 0x18), bonds = get(at + 0x28), children = get(at + 0x2c), attrs = get(at + 0x50);
    if (!count(at + 0x10, ct->atomCount, kAtomSize) || !count(at + 0x20, ct->bondCount, kBondSize) ||
        !count(at + 0x08, ct->childCount, 4) || !count(at + 0x48, attrCount, kCtAttrSize))
      return fail(level);
    // The anchor may equal atomCount, unlike the neighbour indexes below, which are 0-based and
    // stop one short of it. 0 is accepted too.
    if (ct->anchor < 0 || ct->anchor > ct->atomCount) return wrongOffset(at + 0x60, (uint32_t)ct->anchor), fail(level);
    // -1 marks a CT that is no reaction. The upper limit keeps childCount - reactantCount, the
    // number of products, from going negative.
    if (ct->reactantCount < -1 || ct->reactantCount > ct->childCount)
      return wrongOffset(at + 0x64, (uint32_t)ct->reactantCount), fail(level);
    // A count and its offset have to agree, as the writer makes them: both zero or both set.
    if ((ct->atomCount > 0) != (atoms != 0)) return wrongOffset(at + 0x18, atoms), fail(level);
    if ((ct->bondCount > 0) != (bonds != 0)) return wrongOffset(at + 0x28, bonds), fail(level);
    if ((ct->childCount > 0) != (children != 0)) return wrongOffset(at + 0x2c, children), fail(level);
    if (ct->atomCount > 0 && !take(at + 0x18, atoms, (uint64_t)kAtomSize * ct->atomCount)) return fail(level);
    if (ct->bondCount > 0 && !take(at + 0x28, bonds, (uint64_t)kBondSize * ct->bondCount)) return fail(level);
    if (ct->childCount > 0 && !take(at + 0x2c, children, 4ull * ct->childCount)) return fail(level);
    // Unlike atoms and bonds, attributes with a zero count or offset are simply left out;
    // ctAttrCount then stays 0.
    bool keepAttrs = keepAttrs_ && attrCount > 0 && attrs != 0;
    if (keepAttrs && !take(at + 0x50, attrs, (uint64_t)kCtAttrSize * attrCount)) return fail(level);
    // The stored capacities are not used. The arena has room for just these elements, so a larger
    // capacity would invite writing past the array.
    ct->atomCapacity = ct->atomCount;
    ct->bondCapacity = ct->bondCount;
    // The bond array has to exist before the first atom is decoded, because neighbour entries
    // store addresses inside it.
    if ((ct->atomCount > 0 && (ct->atoms = alloc<CtAtom>(ct->atomCount)) == nullptr) ||
        (ct->bondCount > 0 && (ct->bonds = alloc<CtBond>(ct->bondCount)) == nullptr) ||
        (ct->childCount > 0 && (ct->children = alloc<CtTable *>(ct->childCount)) == nullptr) ||
        (keepAttrs && (ct->ctAttrs = alloc<CtAttribute>(attrCount)) == nullptr))
      return fail(level);
    for (int a = 0; a < ct->atomCount; ++a)
      if (!atom(ct, atoms + kAtomSize * (uint32_t)a, &ct->atoms[a], bonds, depth)) return fail(level);
    for (int b = 0; b < ct->bondCount; ++b)
      if (!bond(ct, bonds + kBondSize * (uint32_t)b, &ct->bonds[b])) return fail(level);
    if (keepAttrs) {
      ct->ctAttrCount = ct->ctAttrCapacity = attrCount;
      for (int i = 0; i < attrCount; ++i)
        if (!ctAttr(ct, attrs + kCtAttrSize * (uint32_t)i, &ct->ctAttrs[i])) return fail(level);
    }
    for (int i = 0; i < ct->childCount; ++i) {
      // A slot with offset 0 stays null and keeps its place. Other children are entered in the
      // slot only once they are completely decoded.
      uint32_t entry = children + 4 * (uint32_t)i, offset = get(entry);
      if (offset == 0) continue;
      CtTable *child = alloc<CtTable>(1);
      if (child == nullptr || !this->ct(child, entry, offset, depth + 1)) return fail(level);
      ct->children[i] = child;
    }
    return true;
  }

  // Follows Writer::atom step by step: class name, neighbours, attributes, expression. Another
  // order would make take() see an offset behind cursor_ and refuse a good image.
  bool atom(CtTable *ct, uint32_t at, CtAtom *atom, uint32_t bonds, int depth) {
    atom->atomClass = get(at + 0x00);
    atom->serial = geti(at + 0x04);
    atom->extendedConnectivity = geti(at + 0x1c);
    atom->smallestRing = geti(at + 0x20);
    atom->presenceMask = get(at + 0x24);
    // These counts are 16 bits wide and cannot be negative, so take() alone is enough to bound
    // their arrays.
    int neighbours = (int)get16(at + 0x28);
    int attrs = (int)get16(at + 0x2e);
    atom->mapNumber = (unsigned short)get16(at + 0x32);
    atom->cover = image_[at + 0x34];
    atom->nonCovering = image_[at + 0x35];
    if (atom->atomClass == CtAtomMarkushRef) {
      if (!text(at + 0x08, &atom->classValue.name)) return false;
    } else {
      atom->classValue.number = geti(at + 0x08);
    }
    // Declared orders live in the neighbour entries, which the image holds for the neighbours only.
    unsigned declared = get16(at + 0x2c);
    // With 4 orders declared and 3 neighbours stored, the count becomes 3.
    atom->declaredOrderCount = (unsigned short)(declared < (unsigned)neighbours ? declared : (unsigned)neighbours);
    if (neighbours > 0) {
      uint32_t list = get(at + 0x0c);
      if (!take(at + 0x0c, list, (uint64_t)kNeighbourSize * neighbours)) return false;
      if ((atom->neighbours = alloc<CtNeighbour>(neighbours)) == nullptr) return false;
      atom->neighbourCount = atom->neighbourCapacity = (unsigned short)neighbours;
      for (int i = 0; i < neighbours; ++i) {
        uint32_t e = list + kNeighbourSize * (uint32_t)i, bond = get(e);
        // The offset must be the exact start of a bond record of this CT. With three bonds from
        // 400 on, 472 is index 2; 480 leaves a remainder of 8 and 508 would be index 3, so both
        // are refused. The first test keeps the unsigned differences from wrapping.
        if (bond < bonds || bonds == 0 || (bond - bonds) % kBondSize != 0 ||
            (bond - bonds) / kBondSize >= (uint32_t)ct->bondCount)
          return wrongOffset(e, bond);
        int neighbour = geti(e + 4);
        if (neighbour < 0 || neighbour >= ct->atomCount) return wrongOffset(e + 4, (uint32_t)neighbour);
        atom->neighbours[i].bond = &ct->bonds[(bond - bonds) / kBondSize];
        atom->neighbours[i].neighbour = neighbour;
        atom->neighbours[i].order = geti(e + 8);
      }
    }
    if (attrs > 0) {
      uint32_t list = get(at + 0x18);
      if (!take(at + 0x18, list, (uint64_t)kAtomAttrSize * attrs)) return false;
      if ((atom->attrs = alloc<CtAtomAttr>(attrs)) == nullptr) return false;
      atom->attrCount = atom->attrCapacity = (unsigned short)attrs;
      for (int i = 0; i < attrs; ++i)
        if (!atomAttr(list + kAtomAttrSize * (uint32_t)i, &atom->attrs[i], depth)) return false;
    }
    uint32_t expression = get(at + 0x10);
    if (expression != 0 && !dropExpressions_ && !this->expression(at + 0x10, expression, attrs, &atom->expression, 0))
      return false;
    return true;
  }

  bool atomAttr(uint32_t at, CtAtomAttr *e, int depth) {
    e->code = geti(at);
    switch (e->code) {
      case CtAtomUserFlag:
      case CtAtomUserValue:
        return named(at + 0x08, e->code == CtAtomUserFlag, &e->value.i, &e->value.text, &e->second.text);
      case CtAtomIs:
      case CtAtomNot: return isNot(at + 0x08, &e->value.isNot, depth);
      // The double is taken over byte for byte, without conversion, and fills both value words.
      case CtAtomFractionalCharge: memcpy(&e->value.d, image_ + at + 0x08, 8); break;
      default:
        e->value.i = geti(at + 0x08);
        e->second.i = geti(at + 0x0c);
        break;
    }
    // Same condition as in Writer::atomAttr: a weight entry whose range was not carried keeps a
    // zero third value.
    if (!(e->code == CtAtomMolWeight && e->value.i == 0)) memcpy(&e->third, image_ + at + 0x10, 8);
    return true;
  }

  bool isNot(uint32_t field, CtIsNotNode **out, int depth) {
    // out moves along the next pointers and field along the link words in the image, so the first
    // node needs no special case. An empty chain is valid and leaves *out null. A link that points
    // back to an earlier node is refused by take(), so the loop ends.
    for (uint32_t at = get(field); at != 0; at = get(field)) {
      if (!take(field, at, kIsNotSize)) return fail(kLevelIsNot);
      CtIsNotNode *node = alloc<CtIsNotNode>(1);
      if (node == nullptr) return fail(kLevelIsNot);
      *out = node;
      // A node without a query CT is kept, with a null query.
      uint32_t query = get(at);
      if (query != 0) {
        node->query = alloc<CtTable>(1);
        if (node->query == nullptr || !ct(node->query, at, query, depth + 1)) return fail(kLevelIsNot);
      }
      out = &node->next;
      field = at + 0x0c;
    }
    return true;
  }

  // leaves is the number of attribute entries of the atom or bond that owns the expression; it is
  // handed down unchanged to the subtrees. The depth counts expression levels only and starts at 0
  // for each owner.
  bool expression(uint32_t field, uint32_t at, int leaves, CtExprNode **out, int depth) {
    if (depth > kMaxExprDepth) return wrongOffset(field, at), fail(kLevelExpr);
    if (!take(field, at, kExprSize)) return fail(kLevelExpr);
    CtExprNode *node = alloc<CtExprNode>(1);
    if (node == nullptr) return fail(kLevelExpr);
    *out = node;
    node->simple = geti(at + 0x00);
    node->op = geti(at + 0x04);
    int n = geti(at + 0x0c);
    if (!count(at + 0x0c, n, kExprChildSize)) return fail(kLevelExpr);
    node->count = node->capacity = n;
    // A node without children is valid. It ends here, before the child offset is looked at.
    if (n == 0) return true;
    uint32_t children = get(at + 0x10);
    if (!take(at + 0x10, children, (uint64_t)kExprChildSize * n)) return fail(kLevelExpr);
    if ((node->children = alloc<CtExprChild>(n)) == nullptr) return fail(kLevelExpr);
    for (int i = 0; i < n; ++i) {
      uint32_t e = children + kExprChildSize * (uint32_t)i;
      int kind = geti(e), value = geti(e + 4);
      node->children[i].kind = kind;
      // Leaf numbers are 1-based: with three entries, leaf 3 passes and leaf 4 is refused. A
      // sub-node is only noted for the next loop, and a kind that is neither ends in the same
      // error as a bad leaf.
      if (kind == CtExprLeaf && value >= 1 && value <= leaves) node->children[i].value.leaf = value;
      else if (kind != CtExprSubNode) return wrongOffset(e + 4, (uint32_t)value), fail(kLevelExpr);
    }
    for (int i = 0; i < n; ++i) {
      uint32_t e = children + kExprChildSize * (uint32_t)i;
      if (node->children[i].kind != CtExprSubNode) continue;
      // A sub-node without a target is refused, so that the finished tree holds no null node.
      if (get(e + 4) == 0) return wrongOffset(e + 4, 0), fail(kLevelExpr);
      if (!expression(e + 4, get(e + 4), leaves, &node->children[i].value.node, depth + 1)) return fail(kLevelExpr);
    }
    return true;
  }

  bool bond(CtTable *ct, uint32_t at, CtBond *bond) {
    bond->atom1 = geti(at + 0x00);
    bond->atom2 = geti(at + 0x04);
    bond->serial = geti(at + 0x08);
    bond->presenceMask = get(at + 0x0c);
    bond->extendedConnectivity = geti(at + 0x1c);
    bond->simpleType = get(at + 0x20);
    // -1 is let through besides the 0-based atom indexes; code that follows a restored bond has to
    // expect it.
    if (bond->atom1 < -1 || bond->atom1 >= ct->atomCount) return wrongOffset(at, (uint32_t)bond->atom1);
    if (bond->atom2 < -1 || bond->atom2 >= ct->atomCount) return wrongOffset(at + 4, (uint32_t)bond->atom2);
    // A single byte, so there are at most 255 entries and no sign to test.
    int attrs = image_[at + 0x11];
    if (attrs > 0) {
      uint32_t list = get(at + 0x14);
      if (!take(at + 0x14, list, (uint64_t)kBondAttrSize * attrs)) return false;
      if ((bond->attrs = alloc<CtBondAttr>(attrs)) == nullptr) return false;
      bond->attrCount = (unsigned char)attrs;
      bond->attrCapacity = (unsigned short)attrs;
      for (int i = 0; i < attrs; ++i) {
        uint32_t e = list + kBondAttrSize * (uint32_t)i;
        CtBondAttr &entry = bond->attrs[i];
        entry.code = geti(e);
        bool ok = true;
        switch (entry.code) {
          case CtBondUserFlag:
          case CtBondUserValue:
            ok = named(e + 0x04, entry.code == CtBondUserFlag, &entry.value.i, &entry.value.text, &entry.second.text);
            break;
          case CtBondUserType: ok = text(e + 0x04, &entry.value.text); break;
          default:
            entry.value.i = geti(e + 0x04);
            entry.second.i = geti(e + 0x08);
            break;
        }
        if (!ok) return false;
      }
    }
    uint32_t expression = get(at + 0x18);
    // The leaves are checked against the entry count just decoded, as for atoms.
    if (expression != 0 && !dropExpressions_ && !this->expression(at + 0x18, expression, attrs, &bond->expression, 0))
      return false;
    return true;
  }

  bool ctAttr(CtTable *ct, uint32_t at, CtAttribute *attr) {
    attr->type = geti(at + 0x00);
    attr->compound = geti(at + 0x04);
    attr->flags = geti(at + 0x18);
    uint32_t record = get(at + 0x08);
    if (record != 0) {
      if (!take(at + 0x08, record, kOffsetRecordSize)) return false;
      // The record is kept as 16 plain bytes and is not looked into here.
      if ((attr->offset = alloc<unsigned char>(kOffsetRecordSize)) == nullptr) return false;
      memcpy(attr->offset, image_ + record, kOffsetRecordSize);
    }
    if (attr->type == CtCtPrivData) return true;  // not carried: comes back empty
    int form = attrForm(attr->type);
    switch (form) {
      case CtAttrFormPoints: {
        int n = geti(at + 0x10);
        uint32_t points = get(at + 0x14);
        // A CT cannot have more points than atoms. This also bounds n before it is multiplied
        // below.
        if (n < 0 || n > ct->atomCount) return wrongOffset(at + 0x10, (uint32_t)n);
        // value.i is still 0 at this point, so an attribute without points does not claim to have
        // some.
        if (n == 0 || points == 0) return true;
        if (!take(at + 0x14, points, (uint64_t)kPointSize * n)) return false;
        // Three doubles make up the 24 bytes of one stored point, so the array can be filled with
        // a single copy.
        if ((attr->secondValue.points = alloc<double>(3ull * n)) == nullptr) return false;
        memcpy(attr->secondValue.points, image_ + points, (size_t)kPointSize * n);
        attr->value.i = n;
        return true;
      }
      case CtAttrFormNamedText:
      case CtAttrFormFlag:
        return named(at + 0x10, form == CtAttrFormFlag, &attr->value.i, &attr->value.text, &attr->secondValue.text);
      case CtAttrFormText: return text(at + 0x10, &attr->value.text);
      case CtAttrFormValenceMap: {
        int n = geti(at + 0x10);
        uint32_t entries = get(at + 0x14);
        if (!count(at + 0x10, n, kValenceEntrySize)) return false;
        // As with points, a missing map leaves the count in value.i at 0.
        if (n == 0 || entries == 0) return true;
        if (!take(at + 0x14, entries, (uint64_t)kValenceEntrySize * n)) return false;
        if ((attr->secondValue.valenceMap = alloc<CtValenceMapEntry>(n)) == nullptr) return false;
        for (int i = 0; i < n; ++i) {
          attr->secondValue.valenceMap[i].atom = (unsigned short)get16(entries + 4 * (uint32_t)i);
          attr->secondValue.valenceMap[i].valence = (unsigned short)get16(entries + 4 * (uint32_t)i + 2);
        }
        attr->value.i = n;
        return true;
      }
      case CtAttrFormOccurs: fputs("CT ATTRIBUTE: CtCtRangeOccurrence\n", stderr); return true;
      default:
        if (listForm(form)) return list(at + 0x10, &attr->value.list);
        attr->value.i = geti(at + 0x10);
        attr->secondValue.i = geti(at + 0x14);
        return true;
    }
  }

  bool list(uint32_t field, CtAttrList **out) {
    for (uint32_t at = get(field); at != 0; at = get(field)) {
      if (!take(field, at, kListSize)) return fail(kLevelList);
      CtAttrList *node = alloc<CtAttrList>(1);
      if (node == nullptr) return fail(kLevelList);
      *out = node;
      node->itemKind = geti(at + 0x00);
      node->type = geti(at + 0x04);
      if (!text(at + 0x08, &node->name) || !text(at + 0x0c, &node->key)) return fail(kLevelList);
      int n = geti(at + 0x10);
      uint32_t items = get(at + 0x14);
      if (!count(at + 0x10, n, 4)) return fail(kLevelList);
      // node->count is set only together with items. A stored count without an array comes back as
      // 0, so readers of the node can rely on the two agreeing.
      if (n > 0 && items != 0) {
        if (!take(at + 0x14, items, 4ull * n)) return fail(kLevelList);
        if ((node->items = alloc<int>(n)) == nullptr) return fail(kLevelList);
        for (int i = 0; i < n; ++i) node->items[i] = geti(items + 4 * (uint32_t)i);
        node->count = n;
      }
      out = &node->next;
      field = at + 0x18;
    }
    return true;
  }

  const unsigned char *image_;
  uint32_t used_;
  SerArena *arena_;
  bool fast_;
  bool dropExpressions_;
  bool keepAttrs_;
  uint64_t cursor_ = kSerHeaderSize;
};

}  // namespace

// ---- Module services ----------------------------------------------------------------

char *dbCtSerError(void) { return errorText; }

void dbCtSerErrorClear(void) { errorText[0] = '\0'; }

// Appends, so a failure deep in the image reads from the cause outwards: first the message, then
// the names of the levels it passed. Text that no longer fits is cut off. At most 799 characters
// are in use, which leaves room for the terminator.
void dbCtSerErrorAdd(const char *format, ...) {
  size_t used = strlen(errorText);
  va_list args;
  va_start(args, format);
  vsnprintf(errorText + used, sizeof errorText - used, format, args);
  va_end(args);
}

// Clearing the pointer in the buffer's prefix opens the buffer for another restore, which is
// refused as long as an arena is attached.
void dbCtSerFreeArena(SerArena *arena) {
  if (arena == nullptr) return;
  if (arena->buffer != nullptr) dbCtSerPrefix(arena->buffer)->arena = nullptr;
  arena->magic = 0;
  DB_CT_FREE(arena);
}

// Changes the arena's side of the link only; the pointer in the buffer's prefix is left to the
// caller. After a null buffer, DB_CT_SER_DELETE_CT frees the arena alone.
void dbCtSerRebindArena(SerArena *arena, DbCtSerBuffer *buffer) { arena->buffer = buffer; }

extern "C" {

// Returns 1 with the image in *buffer, or 0 on failure. *buffer may be replaced by a larger
// buffer, so callers must go on with the pointer they find there and not with an earlier copy.
KPX_API int DB_CT_SER_CT_SAVE(DbCtSerBuffer **buffer, CtTable *ct, int mode) {
  const char *function = "DB_CT_SER_CT_SAVE";
  if (buffer == nullptr || ct == nullptr) return 0;
  if (!DB_CT_SER_INIT(buffer)) {
    UTL_ERROR_ADD_TRACE(function);
    return 0;
  }
  // The first walk only measures. All growth happens before the second walk, so the bytes never
  // move while they are being written.
  Writer sizing(nullptr, mode);
  sizing.ct(ct);
  uint64_t size = sizing.used();
  uint64_t capacity = (*buffer)->capacity;
  // Grows in whole steps of kSerGrowth until the image fits. The sum is 64 bits wide, so the limit
  // test sees a value past the 32-bit range instead of a wrapped one.
  while (capacity < size) {
    capacity += kSerGrowth;
    if (capacity > UINT32_MAX) return 0;  // no image this large can be addressed
    fprintf(stderr, "REALOCATED TO %d (#A=%d,#B=%d)\n", (int)capacity, ct->atomCount, ct->bondCount);
  }
  if (capacity != (*buffer)->capacity) {
    DbCtSerBuffer *grown = dbCtSerGrowBuffer(*buffer, (uint32_t)capacity);
    if (grown == nullptr) {
      UTL_ERROR_ADD_TRACE(function);
      return 0;
    }
    *buffer = grown;
  }
  // Must use the same CT and mode as the sizing walk, otherwise the measured space would not
  // match.
  Writer writer(dbCtSerBytes(*buffer), mode);
  writer.ct(ct);
  (*buffer)->used = (uint32_t)writer.used();
  dbCtSerPrefix(*buffer)->written = 1;
  return 1;
}

// Returns 1 with the top CT in *ct, or 0 with *ct null and no arena left behind. On success the
// buffer and the arena point at each other. mode selects what is decoded, as in the constructor of
// Reader.
KPX_API int DB_CT_SER_CT_RESTORE(DbCtSerBuffer *buffer, CtTable **ct, int mode, int fast) {
  const char *function = "DB_CT_SER_CT_RESTORE";
  if (ct != nullptr) *ct = nullptr;
  dbCtSerErrorClear();
  if (buffer == nullptr || ct == nullptr) return 0;
  // Doubles and offset records are stored as raw bytes and not converted, so an image is accepted
  // only with the version and platform values of this build.
  if (buffer->version != kSerVersion || buffer->platform != kSerPlatform) {
    dbCtSerErrorAdd("Wrong Version and/or Platform");
    return 0;
  }
  bool quick = mode == 1 || fast != 0;
  const char *level = quick ? kLevelCtFast : kLevelCt;
  // The smallest image is the header plus one CT record. The upper test keeps the decoding inside
  // the buffer's own memory.
  if (buffer->used < kSerHeaderSize + kCtSize || buffer->used > buffer->capacity) {
    dbCtSerErrorAdd("ERROR: Wrong offset:  0x%0X (value=0x%0X)\n", 12u, buffer->used);
    dbCtSerErrorAdd("%s", level);
    return 0;
  }
  SerPrefix *prefix = dbCtSerPrefix(buffer);
  // The prefix has room for one arena pointer; a second restore would overwrite it and lose the
  // link to the first CT.
  if (prefix->arena != nullptr) {
    dbCtSerErrorAdd("ERROR: The buffer holds a restored CT already\n");
    return 0;
  }
  // Every native record is at most twice the size of its image, alignment included.
  size_t size = 2 * (size_t)buffer->used + sizeof(CtTable) + 16;
  SerArena *arena = (SerArena *)DB_CT_ALLOC(kArenaHead + size);
  if (arena == nullptr) {
    UTL_ERROR_ADD_TRACE(function);
    return 0;
  }
  arena->magic = kArenaMagic;
  // Stays null until decoding has succeeded, so on failure dbCtSerFreeArena releases the arena
  // without touching the buffer.
  arena->buffer = nullptr;
  arena->size = size;
  // The top CT occupies the front of the arena, so alloc() has to start behind it.
  // DB_CT_SER_DELETE_CT depends on that position.
  arena->taken = sizeof(CtTable);
  CtTable *top = (CtTable *)arenaBytes(arena);
  memset((void *)top, 0, sizeof(CtTable));
  // The checks run for every image: they cost one pass, and images from files are outside input.
  Reader reader(dbCtSerBytes(buffer), buffer->used, arena, mode, quick);
  if (!reader.top(top)) {
    dbCtSerFreeArena(arena);
    return 0;
  }
  arena->buffer = buffer;
  prefix->arena = arena;
  *ct = top;
  return 1;
}

// ct has to be the top CT of a restore. The arena header is found by stepping back kArenaHead
// bytes from it, and child or query CTs lie further inside the arena.
KPX_API void DB_CT_SER_DELETE_CT(CtTable *ct) {
  if (ct == nullptr) return;
  SerArena *arena = (SerArena *)((unsigned char *)ct - kArenaHead);
  if (arena->magic != kArenaMagic) return;
  // An attached buffer goes along with the CT, so callers must not use it afterwards. Only a
  // detached arena is freed by itself.
  if (arena->buffer != nullptr) dbCtSerFreeBuffer(arena->buffer);
  else dbCtSerFreeArena(arena);
}

}  // extern "C"
