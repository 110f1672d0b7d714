// 3D hit identifiers: the reader and writer of the hit-id text, the calls that
// keep it on a CT and renumber it, and the feature-name list.
#include <ctype.h>
#include <stdlib.h>

#include <new>
#include <string>
#include <vector>

#include "ct_utl_internal.h"
#include "kpxchem/core/ct_hit3d.h"

namespace {

// Converts between the hit-id text stored as a named user value on a CT and an array of items with
// ids, groups and references. Reading goes from the user value through the parser into one
// module-wide state, and the items handed out point into that state, so the next parse invalidates
// them. Writing builds the text in a separate buffer of the same state and puts it back on the CT.
// A name set beforehand applies to the next get, set or convert call only, whereas the convert
// flag stays until it is changed. The feature names are a plain comma list in a user value of
// their own.
const char kDefaultHitName[] = "HIT_3D";

// Storage behind the parsed items; the items point into it.
struct ItemStore {
  // An item can carry an empty name, as in "=1", so named tells that case from an item without a
  // name.
  std::string name;
  bool named = false;
  std::vector<int> ids;
  // The number of ids in each group, in order, followed by a closing 0 that is not counted as a
  // group.
  std::vector<int> groups;
};

struct Hit3dState {
  std::vector<ItemStore> stores;
  std::vector<Hit3dItem> items;
  std::string hitName = kDefaultHitName;
  int convert = 1;
  std::string text;  // the writer's buffer
};

Hit3dState &state() {
  static UtlLifelong<Hit3dState> s;
  return s.object;
}

// The hit-id name for this call, back to the default for the next.
std::string takeHitName() {
  std::string name;
  name.swap(state().hitName);
  utlTryAlloc([] { state().hitName = kDefaultHitName; });  // fits the small-string buffer: no allocation
  return name;
}

void raiseInvalid() { dbCtRaise("UTL", "INVALID-HIT_3D-STRING", "DB_CT_UTL_GET_3DHITIDS"); }

int readNumber(const char *&p) {
  long value = 0;
  while (isdigit((unsigned char)*p)) {
    // Further digits are read but dropped once the value has nine of them, so the result stays
    // below 1000000000 and fits an int: "1234567890" gives 123456789.
    if (value < 100000000) value = value * 10 + (*p - '0');
    ++p;
  }
  return (int)value;
}

// Parses text into the module stores; throws std::bad_alloc.
int parseInto(const char *text) {
  Hit3dState &s = state();
  s.stores.clear();
  s.items.clear();
  if (text == nullptr || strcmp(text, "0") == 0) return 0;
  const char *p = text;
  for (;;) {
    if (s.stores.size() == s.stores.capacity()) s.stores.reserve(s.stores.size() + 5);
    s.stores.emplace_back();
    ItemStore &item = s.stores.back();
    const char *eq = strchr(p, '=');
    if (eq != nullptr) {
      item.name.assign(p, (size_t)(eq - p));
      item.named = true;
      p = eq + 1;
    }
    int reference = -1;
    bool more = false;
    if (*p == '0') {
      ++p;
      more = *p == ';';
      if (more) ++p;
    } else if (isdigit((unsigned char)*p) || *p == '(' || *p == ')') {
      bool inGroup = false;
      int current = 0;
      for (;;) {
        if (*p == '(') {
          inGroup = true;
          current = 0;
          ++p;
        }
        if (isdigit((unsigned char)*p)) {
          item.ids.push_back(readNumber(p));
          if (inGroup) {
            ++current;
          } else {
            // An id outside parentheses is a group of its own with size 1, so the group sizes add
            // up to the number of ids.
            item.groups.push_back(1);
          }
        }
        if (*p == ')') {
          if (inGroup) item.groups.push_back(current);
          inGroup = false;
          ++p;
        }
        if (*p == ',') {
          ++p;
          continue;
        }
        // A missing comma between a group and what follows is accepted: "(1,2)3" reads like
        // "(1,2),3".
        if (*p == '(' || isdigit((unsigned char)*p)) continue;
        break;
      }
      // A parenthesis left open at the end of the item is closed here, so its ids still get a
      // group.
      if (inGroup) item.groups.push_back(current);
      more = *p == ';';
      if (more) ++p;
    } else {
      const char *end = strchr(p, ';');
      size_t length = end != nullptr ? (size_t)(end - p) : strlen(p);
      int self = (int)s.stores.size() - 1;
      // Only earlier items are searched, and the first with that name wins. If none matches, the
      // item refers to itself, so reference is -1 just for items given as 0 or as ids.
      reference = self;
      for (int k = 0; k < self; ++k)
        if (s.stores[k].named && s.stores[k].name.size() == length &&
            strncmp(s.stores[k].name.c_str(), p, length) == 0) {
          reference = k;
          break;
        }
      p += length;
      more = *p == ';';
      if (more) ++p;
    }
    item.groups.push_back(0);
    s.items.push_back(Hit3dItem{});
    s.items.back().reference = reference;
    if (!more) break;
  }
  // The pointers are set only after all items are read. Growing stores moves its elements, and a
  // short name lives inside its string object, so addresses taken during the loop could go stale.
  for (size_t k = 0; k < s.stores.size(); ++k) {
    ItemStore &store = s.stores[k];
    Hit3dItem &item = s.items[k];
    item.name = store.named ? &store.name[0] : nullptr;
    item.ids = store.ids.data();
    item.idCount = item.idCapacity = (int)store.ids.size();
    item.groupSizes = store.groups.data();
    item.groupCount = (int)store.groups.size() - 1;
    item.groupCapacity = (int)store.groups.size();
  }
  return (int)s.items.size();
}

// Throws std::bad_alloc.
void writeInto(std::string &out, int count, const Hit3dItem *items) {
  out.clear();
  if (count < 0) return;
  if (count == 0) {
    out = "0";
    return;
  }
  for (int k = 0; k < count; ++k) {
    const Hit3dItem &item = items[k];
    if (k > 0) out += ';';
    if (item.name != nullptr) {
      out += item.name;
      out += '=';
    }
    // A reference is written as the name of its target, and only if the item has no ids of its
    // own; otherwise the ids win.
    if (item.reference >= 0 && item.reference < count && item.idCount == 0) {
      const char *name = items[item.reference].name;
      if (name != nullptr) out += name;
      continue;
    }
    if (item.idCount == 0) {
      out += '0';
      continue;
    }
    bool first = true;
    auto put = [&](int id) {
      if (!first) out += ',';
      first = false;
      out += std::to_string(id);
    };
    if (item.groupSizes == nullptr || item.groupCount == 0) {
      for (int i = 0; i < item.idCount; ++i) put(item.ids[i]);
      continue;
    }
    int at = 0;
    for (int g = 0; g < item.groupCount && at < item.idCount; ++g) {
      int size = item.groupSizes[g];
      // A group size larger than the ids that remain is cut down to them, so the loop does not
      // read beyond idCount.
      if (size > item.idCount - at) size = item.idCount - at;
      if (size == 1) {
        put(item.ids[at]);
      } else if (size > 1) {
        if (!first) out += ',';
        // first is set again so that the opening parenthesis is not followed by a comma, and
        // cleared after the closing one so that the next entry gets its comma. Ids 1, 2, 3 with
        // sizes 2, 1 give "(1,2),3".
        first = true;
        out += '(';
        for (int i = 0; i < size; ++i) put(item.ids[at + i]);
        out += ')';
        first = false;
      }
      at += size;
    }
  }
}

// The hit-id text of ct under name, nullptr when it has none.
const char *hitText(CtTable *ct, const char *name) { return dbCtUtlUserValue(ct, name); }

// Reads and parses; 1 with items (or none), 0 on a failed parse.
int readHits(CtTable *ct, const char *function, int *count, Hit3dItem **items, bool *absent) {
  // The name is taken before anything can fail, so a call that finds no text or cannot parse it
  // uses the name up as well.
  std::string name = takeHitName();
  const char *text = hitText(ct, name.c_str());
  *count = 0;
  *items = nullptr;
  *absent = text == nullptr || text[0] == '\0';
  if (*absent) return 1;
  if (!DB_CT_PARSE_HIT_3D(text, count, items)) {
    // The reader fails only when memory runs out: that error stays the one reported.
    if (!UTL_ERROR_IS("OUT_OF_MEMORY")) raiseInvalid();
    UTL_ERROR_ADD_TRACE(function);
    return 0;
  }
  return 1;
}

}  // namespace

const char *dbCtUtlUserValue(CtTable *ct, const char *name) {
  if (ct == nullptr || (ct->ctAttrMask & CtCtUserValue) == 0) return nullptr;
  char *text = nullptr;
  if (DB_CT_GET_CT_ATTR(ct, CtCtUserValue, &text, name) == 0) return nullptr;
  return text;
}

int dbCtUtlPutUserValue(CtTable *ct, const char *name, const char *text) {
  char *old = nullptr;
  // The lookup serves only to choose between changing an existing value and adding a new one; the
  // old text is not used.
  if ((ct->ctAttrMask & CtCtUserValue) != 0 && DB_CT_GET_CT_ATTR(ct, CtCtUserValue, &old, name) != 0)
    return DB_CT_UTL_MOD_SIMPLE_CT_ATTR(ct, CtCtUserValue, text, name);
  return DB_CT_SET_CT_ATTR(ct, CtCtUserValue, text, name) != 0;
}

extern "C" {

KPX_API int DB_CT_PARSE_HIT_3D(const char *text, int *count, Hit3dItem **items) {
  return utlGuardAllocElse(
      "DB_CT_PARSE_HIT_3D",
      [&] {
        int n = parseInto(text);
        *count = n;
        *items = n > 0 ? state().items.data() : nullptr;
        return 1;
      },
      [&] {
        // Running out of memory may leave items without their pointers set, so both lists are
        // emptied and the caller sees no items.
        state().stores.clear();
        state().items.clear();
        *count = 0;
        *items = nullptr;
        return 0;
      },
      kDbCtUtlAlloc);
}

KPX_API const char *DB_CT_HIT_3D_STRING(int count, const Hit3dItem *items) {
  return utlGuardAlloc(
      "DB_CT_HIT_3D_STRING", nullptr,
      [&] {
        std::string text;
        writeInto(text, count, items);
        // The text is built in a local string and swapped in when complete, so a shortage leaves
        // the previous text intact. The returned pointer holds until the next successful call.
        state().text.swap(text);
        return state().text.c_str();
      },
      kDbCtUtlAlloc);
}

KPX_API void DB_CT_UTL_SET_3DHIT_NAME(const char *name) {
  utlGuardAlloc(
      "DB_CT_UTL_SET_3DHIT_NAME", [&] { state().hitName = name != nullptr ? name : kDefaultHitName; }, kDbCtUtlAlloc);
}

KPX_API int DB_CT_UTL_GET_3DHITIDS(CtTable *ct, int *count, Hit3dItem **items) {
  bool absent = true;
  if (!readHits(ct, "DB_CT_UTL_GET_3DHITIDS", count, items, &absent)) return 0;
  // A CT without hit ids gives 0 here, with no trace added by this call, whereas the convert call
  // below treats the same case as success.
  return absent ? 0 : 1;
}

KPX_API int DB_CT_UTL_SET_3DHITIDS(CtTable *ct, int count, const Hit3dItem *items) {
  std::string name = takeHitName();
  // The writer has its own buffer, so items from an earlier get can be passed in directly.
  const char *text = DB_CT_HIT_3D_STRING(count, items);
  if (text == nullptr || !dbCtUtlPutUserValue(ct, name.c_str(), text)) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_SET_3DHITIDS");
    return 0;
  }
  return 1;
}

KPX_API int DB_CT_UTL_CONVERT_3DHITIDS(CtTable *ct, const int *map, int *count, Hit3dItem **items) {
  const char kFn[] = "DB_CT_UTL_CONVERT_3DHITIDS";
  bool absent = true;
  if (!readHits(ct, kFn, count, items, &absent)) return 0;
  if (absent) {
    // Absent also covers a lookup that failed, so a pending error makes the call fail; without
    // one, a CT with no hit ids is a success with no items.
    if (UTL_ERROR_IS_SET()) {
      UTL_ERROR_ADD_TRACE(kFn);
      return 0;
    }
    return 1;
  }
  if (!state().convert) return 1;
  // All ids are checked before the first is changed, so a bad one leaves the parsed items as they
  // were read.
  for (int k = 0; k < *count; ++k)
    for (int i = 0; i < (*items)[k].idCount; ++i) {
      int a = (*items)[k].ids[i];
      if (a < 1 || a > ct->atomCount) {
        UTL_ERROR_ADD_TRACE(kFn);
        return 0;
      }
    }
  for (int k = 0; k < *count; ++k)
    for (int i = 0; i < (*items)[k].idCount; ++i) (*items)[k].ids[i] = map[(*items)[k].ids[i] - 1] + 1;
  return 1;
}

KPX_API int DB_CT_UTL_SET_CONVERT_3DHIT_FLAG(int flag) {
  state().convert = flag;
  return flag;
}

KPX_API int DB_CT_UTL_SET_FEATNAMES(CtTable *ct, const char *names) {
  if (ct != nullptr && names != nullptr && names[0] != '\0') dbCtUtlPutUserValue(ct, "3dFeatureNames", names);
  return 1;
}

KPX_API char *DB_CT_UTL_GET_A_FEATNAME(CtTable *ct, int n) {
  const char *list = dbCtUtlUserValue(ct, "3dFeatureNames");
  if (list == nullptr) {
    // Having no feature list is not an error for this call, so whatever the lookup left pending is
    // cleared.
    UTL_ERROR_CLEAR();
    return nullptr;
  }
  if (n < 1) return nullptr;
  const char *start = list;
  for (int k = 1;; ++k) {
    const char *comma = strchr(start, ',');
    // A name counts only if a comma ends it: in "a,b," number 2 is "b", while in "a,b" there is no
    // number 2. The name is returned as a new block that the caller must free.
    if (comma == nullptr) return nullptr;
    if (k == n) {
      size_t length = (size_t)(comma - start);
      char *name = (char *)DB_CT_ALLOC(length + 1);
      if (name == nullptr) {
        UTL_ERROR_ADD_TRACE("DB_CT_UTL_GET_A_FEATNAME");
        return nullptr;
      }
      memcpy(name, start, length);
      name[length] = '\0';
      return name;
    }
    start = comma + 1;
  }
}

}  // extern "C"
