// Serialised CT images: the wire layout, growth, restoring and its checks,
// buffer copies, binary and ASCII image files, and the fuzz corpus.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/ct_ser_fuzz_check.h"
#include "core/ct_test_support.h"
#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "support/shared_data.h"

namespace {

// The corpus file golden.bin holds the saved image of exactly this text, so the two have to change
// together.
const char kGoldenText[] = "C[1;c=Y:charge=1|charge=-1;R]C=[S=E]CCO<name=a;flag>";

// Puts a 32-bit word together from its lowest byte up: bytes 78 00 00 00 read as 0x78 = 120. The
// offset counts from the start of the buffer, header included, and all four bytes must lie inside
// the block.
uint32_t word(const DbCtSerBuffer *buffer, uint32_t at) {
  const unsigned char *b = (const unsigned char *)buffer + at;
  return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

// The inverse of word(): writes the lowest byte first at the same kind of offset, so a test can
// damage one field of an image and leave the rest alone.
void putWord(DbCtSerBuffer *buffer, uint32_t at, uint32_t value) {
  unsigned char *b = (unsigned char *)buffer + at;
  for (int i = 0; i < 4; ++i) b[i] = (unsigned char)(value >> (8 * i));
}

// Reads from the start wherever the last write left the stream, and leaves it at end of file.
std::string streamText(FILE *f) {
  std::string text;
  rewind(f);
  for (int c; (c = fgetc(f)) != EOF;) text += (char)c;
  return text;
}

class SerTest : public CtTest {
 protected:
  // Tests that already released the buffer through a restored CT set buffer_ to null; otherwise
  // the same block would be freed again here.
  void TearDown() override {
    DB_CT_SER_FREE(buffer_);
    CtTest::TearDown();
  }
  // The CT goes into owned_, so callers do not delete it. The check is an EXPECT because ASSERT
  // cannot be used in a function that returns a value; a failed import therefore still returns
  // null.
  CtTable *kpx(const char *text) {
    CtTable *ct = DB_IMPORT_KPX(text);
    EXPECT_NE(ct, nullptr) << text;
    owned_.push_back(ct);
    return ct;
  }
  // The KPX text of a restored CT, written from a copy (the writer may not
  // change the restored records).
  static std::string restoredText(CtTable *ct) {
    CtTable *copy = DB_CT_UTL_DUP_CT(ct, 0);
    char *text = DB_CT_KPX_GENERATE(copy);
    // A std::string must not be built from a null pointer, so a failed write becomes a visible
    // marker that compares unequal to real text.
    std::string out = text ? text : "(none)";
    UTL_DMEM_FREE(text, __FILE__, __LINE__);
    DB_CT_DELETE_CT(copy);
    return out;
  }
  static std::string textOf(CtTable *ct) {
    char *text = DB_CT_KPX_GENERATE(ct);
    std::string out = text ? text : "(none)";
    UTL_DMEM_FREE(text, __FILE__, __LINE__);
    return out;
  }
  // Saves take its address: the first one allocates the block, and later ones in the same test
  // write over it.
  DbCtSerBuffer *buffer_ = nullptr;
};

TEST_F(SerTest, ImageLayoutOfSmallCts) {
  // An empty CT takes 120 bytes: the header of four words (16 bytes) and the 104 bytes of the CT
  // record that starts at offset 16.
  ASSERT_EQ(DB_CT_SER_CT_SAVE(&buffer_, newCt(), 0), 1);
  EXPECT_EQ(buffer_->capacity, 24576u);
  EXPECT_EQ(buffer_->version, 1u);
  EXPECT_EQ(buffer_->platform, 0u);
  EXPECT_EQ(buffer_->used, 120u);

  // One plain atom adds 56 bytes directly behind the CT record, so the image ends at 120 + 56 =
  // 176.
  ASSERT_EQ(DB_CT_SER_CT_SAVE(&buffer_, chain({"C"}), 0), 1);
  EXPECT_EQ(word(buffer_, 16 + 0x18), 120u);  // the atom array
  EXPECT_EQ(buffer_->used, 176u);

  // Three components need three 4-byte offsets at 120, 124 and 128. They end at 132, so the first
  // component starts at 136, the next multiple of 8.
  CtTable *rxn = DB_CT_RXN_CREATE_CT();
  owned_.push_back(rxn);
  DB_CT_RXN_ADD_REACTANT(rxn, DB_IMPORT_KPX("C"), nullptr);
  DB_CT_RXN_ADD_REACTANT(rxn, DB_IMPORT_KPX("O"), nullptr);
  DB_CT_RXN_ADD_PRODUCT(rxn, DB_IMPORT_KPX("CO"), nullptr);
  ASSERT_EQ(DB_CT_SER_CT_SAVE(&buffer_, rxn, 0), 1);
  EXPECT_EQ(word(buffer_, 16 + 0x2c), 120u);  // 12 bytes of child offsets
  // The previous save had atom data at this place in the same buffer, so padding that was skipped
  // rather than zeroed could show old bytes.
  EXPECT_EQ(word(buffer_, 132), 0u);          // zeroed up to the next multiple of 8
  EXPECT_EQ(word(buffer_, 120), 136u);
  uint32_t second = word(buffer_, 124), third = word(buffer_, 128);
  EXPECT_GT(second, 136u);
  EXPECT_GT(third, second);
  EXPECT_EQ(second % 8, 0u);
  CtTable *back = nullptr;
  ASSERT_EQ(DB_CT_SER_CT_RESTORE(buffer_, &back, 0, 0), 1) << DB_CT_SER_GET_ERROR();
  EXPECT_EQ(DB_CT_RXN_GET_REACTANTS_COUNT(back, nullptr), 2);
  EXPECT_EQ(restoredText(back), textOf(rxn));
  DB_CT_SER_DELETE_CT(back);  // frees the buffer with it
  buffer_ = nullptr;
}

TEST_F(SerTest, GoldenImageEqualsTheWritersBytes) {
  // The id is part of the image, so without the reset below the bytes would depend on how many CTs
  // were made earlier in the run.
  CtTable *ct = kpx(kGoldenText);
  ct->id = 0;  // ids count the CTs a process made
  ASSERT_EQ(DB_CT_SER_CT_SAVE(&buffer_, ct, 2), 1);
  std::ifstream in(std::string(KPX_TEST_DATA_DIR) + "/ser_fuzz_corpus/golden.bin", std::ios::binary);
  std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A golden file that cannot be opened gives an empty string and stops here, before substr(4)
  // would throw on it.
  ASSERT_EQ(golden.size(), buffer_->used);
  // The capacity word is the buffer's own; the file's reader ignores it.
  EXPECT_EQ(golden.substr(4), std::string((const char *)buffer_ + 4, buffer_->used - 4));
}

// Mode 2 carries CT attributes and expressions, mode 0 expressions only, mode 1 neither. What
// comes back has to be allowed by both sides: saved with 2 and restored with 0 loses the score,
// and saved with 1 and restored with 2 cannot regain what was never written.
TEST_F(SerTest, ModesChooseWhatIsCarried) {
  CtTable *ct = kpx("C[charge=1|charge=-1]C<score=7>");
  struct Case {
    int saveMode, restoreMode;
    bool attrs, expression;
  } cases[] = {
      {0, 0, false, true}, {2, 2, true, true}, {2, 0, false, true}, {1, 2, false, false}, {2, 1, false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.saveMode * 10 + c.restoreMode);
    ASSERT_EQ(DB_CT_SER_CT_SAVE(&buffer_, ct, c.saveMode), 1);
    // Restoring turns the buffer into the CT's own storage, so each case restores a duplicate and
    // buffer_ stays free for the next save. Deleting the restored CT releases the duplicate.
    DbCtSerBuffer *copy = DB_CT_SER_DUP_BUFFER(buffer_);
    CtTable *back = nullptr;
    ASSERT_EQ(DB_CT_SER_CT_RESTORE(copy, &back, c.restoreMode, 0), 1) << DB_CT_SER_GET_ERROR();
    char *value = nullptr;
    EXPECT_EQ(DB_CT_GET_CT_ATTR(back, CtCtUserValue, &value, "score") > 0, c.attrs);
    if (c.attrs) {
      EXPECT_STREQ(value, "7");
    }
    EXPECT_EQ(back->atoms[0].expression != nullptr, c.expression);
    // Both charge terms are present in each of the five cases; the modes affect only the
    // expression that joins them.
    EXPECT_EQ(back->atoms[0].attrCount, 2);
    DB_CT_SER_DELETE_CT(back);
  }
}

TEST_F(SerTest, OffsetRecordsOfRestoredAttributesGoWithTheirCopies) {
  CtTable *ct = kpx("CC<a=1;b=2>");
  ASSERT_EQ(ct->ctAttrCount, 2);
  unsigned char record[16];
  // Distinct nonzero bytes 1 to 16 make a shifted, shortened or zeroed copy of the record visible.
  for (int i = 0; i < 16; ++i) record[i] = (unsigned char)(i + 1);
  ct->ctAttrs[0].offset = record;  // images carry an offset record per attribute
  const int secondType = ct->ctAttrs[1].type;
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "copy refused" : "copy made");
    // A type no table knows is restored as it stands and refused by the copy,
    // after the first attribute and its record were copied.
    if (refused) ct->ctAttrs[1].type = 0x40000000;
    capture();
    ASSERT_EQ(DB_CT_SER_CT_SAVE(&buffer_, ct, 2), 1);
    // The unknown type is needed in the image only, so the source CT gets its valid type back as
    // soon as the save is done.
    ct->ctAttrs[1].type = secondType;
    EXPECT_EQ(captured(), "ATTRIBUTE #2, offset2D != 0\n");
    // Counted after the save and before the duplicate, so the image, the restored CT and the copy
    // must all be gone at the end of the pass, including whatever a refused copy had already
    // allocated.
    const long blocks = UTL_DMEM_LIVE_BLOCKS();
    DbCtSerBuffer *image = DB_CT_SER_DUP_BUFFER(buffer_);
    CtTable *back = nullptr;
    ASSERT_EQ(DB_CT_SER_CT_RESTORE(image, &back, 2, 0), 1) << DB_CT_SER_GET_ERROR();
    ASSERT_NE(back->ctAttrs[0].offset, nullptr);
    EXPECT_EQ(memcmp(back->ctAttrs[0].offset, record, 16), 0);
    capture();
    CtTable *copy = DB_CT_UTL_DUP_CT(back, DB_CT_UTL_COPY_NAMED_ATTRS);
    captured();
    EXPECT_EQ(copy == nullptr, refused);
    if (copy != nullptr) {
      ASSERT_NE(copy->ctAttrs[0].offset, nullptr);
      EXPECT_EQ(memcmp(copy->ctAttrs[0].offset, record, 16), 0);
    }
    DB_CT_DELETE_CT(copy);
    // Keeps an error left by the refused copy from reaching later calls.
    UTL_ERROR_CLEAR();
    DB_CT_SER_DELETE_CT(back);
    EXPECT_EQ(UTL_DMEM_LIVE_BLOCKS(), blocks);
  }
  // The record is a local array, so the CT must let go of it before the fixture disposes of the
  // CT.
  ct->ctAttrs[0].offset = nullptr;
}

TEST_F(SerTest, RestoreRefusesBadImages) {
  CtTable *ct = kpx("C[+1]");
  ASSERT_EQ(DB_CT_SER_CT_SAVE(&buffer_, ct, 0), 1);
  // The only atom starts at 120 and its field lies 0x18 = 24 bytes in, which gives 144 = 0x90, the
  // offset named in the expected messages.
  uint32_t field = 120 + 0x18;  // the atom's entry array
  struct Case {
    uint32_t at, value;
    int fast;
    std::string text;
  } cases[] = {
      {4, 2, 0, "Wrong Version and/or Platform"},
      {8, 1, 1, "Wrong Version and/or Platform"},
      {field, word(buffer_, field) + 1, 0, ""},                                           // filled in below
      {field, 16, 0, "ERROR: Wrong offset:  0x90 (value=0x10)\n in dbCtSerRestoreCt\n"},  // before its block
      {field, 0x4000, 1, "ERROR: Wrong offset:  0x90 (value=0x4000)\n in dbCtSerRestoreCtFast\n"},
      {16 + 0x10, 1000, 0, "ERROR: Wrong offset:  0x20 (value=0x3E8)\n in dbCtSerRestoreCt\n"},  // atom count
      {12, 17, 0, "ERROR: Wrong offset:  0xC (value=0x11)\n in dbCtSerRestoreCt\n"},             // used
  };
  char expected[128];
  // The damaged value is one more than an offset the writer chose, so this message can only be put
  // together at run time.
  snprintf(expected, sizeof expected, "ERROR: Wrong offset:  0x%0X (value=0x%0X)\n", field, cases[2].value);
  cases[2].text = std::string(expected) + " in dbCtSerRestoreCt\n";
  for (const Case &c : cases) {
    DbCtSerBuffer *copy = DB_CT_SER_DUP_BUFFER(buffer_);
    putWord(copy, c.at, c.value);
    // Starting from a non-null pointer shows that a refused restore sets the result to null
    // itself. The buffer then still belongs to the caller, who frees it.
    CtTable *back = (CtTable *)1;
    EXPECT_EQ(DB_CT_SER_CT_RESTORE(copy, &back, 0, c.fast), 0);
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(DB_CT_SER_GET_ERROR(), c.text);
    DB_CT_SER_FREE(copy);
  }
  // A text that runs to the end of the image, and a second restore of one buffer.
  CtTable *named = kpx("C<name=abc>");
  ASSERT_EQ(DB_CT_SER_CT_SAVE(&buffer_, named, 2), 1);
  DbCtSerBuffer *copy = DB_CT_SER_DUP_BUFFER(buffer_);
  ((unsigned char *)copy)[copy->used - 1] = 'x';
  CtTable *back = nullptr;
  EXPECT_EQ(DB_CT_SER_CT_RESTORE(copy, &back, 2, 1), 0);
  // The rest of the message holds an address that differs between runs, so only its beginning is
  // compared.
  EXPECT_NE(std::string(DB_CT_SER_GET_ERROR()).find("ERROR: Wrong address: "), std::string::npos);
  DB_CT_SER_FREE(copy);
  ASSERT_EQ(DB_CT_SER_CT_RESTORE(buffer_, &back, 2, 1), 1);
  CtTable *again = nullptr;
  // The first restore used up the image in place, so a buffer can be restored once; code that
  // needs several CTs duplicates the buffer beforehand.
  EXPECT_EQ(DB_CT_SER_CT_RESTORE(buffer_, &again, 2, 1), 0);
  DB_CT_SER_FREE(buffer_);  // frees the restored CT with it
  buffer_ = nullptr;
}

// Capacity starts at 24576 and grows in steps of 4096. This chain needs more than 28672 bytes, so
// two steps are taken and each prints a line.
TEST_F(SerTest, GrowthPrintsEachStep) {
  std::vector<const char *> atoms(255, "C");
  CtTable *ct = chain(atoms);
  capture();
  ASSERT_EQ(DB_CT_SER_CT_SAVE(&buffer_, ct, 0), 1);
  std::string printed = captured();
  EXPECT_GT(buffer_->used, 28672u);
  EXPECT_EQ(buffer_->capacity, 32768u);
  EXPECT_EQ(printed, "REALOCATED TO 28672 (#A=255,#B=254)\nREALOCATED TO 32768 (#A=255,#B=254)\n");
  CtTable *back = nullptr;
  // The image must still be valid after its block was enlarged twice. The restored CT stays in
  // buffer_, and TearDown releases both together.
  ASSERT_EQ(DB_CT_SER_CT_RESTORE(buffer_, &back, 0, 0), 1) << DB_CT_SER_GET_ERROR();
  EXPECT_EQ(DB_CT_CT_GET_BOND_COUNT(back), 254);
}

TEST_F(SerTest, CopiesKeepTheImage) {
  ASSERT_EQ(DB_CT_SER_CT_SAVE(&buffer_, newCt(), 0), 1);
  DbCtSerBuffer *copy = DB_CT_SER_DUP_BUFFER(buffer_);
  ASSERT_NE(copy, nullptr);
  // A duplicate is cut to the bytes in use, 120, instead of taking over the original capacity of
  // 24576.
  EXPECT_EQ(copy->capacity, 120u);
  CtTable *back = nullptr;
  ASSERT_EQ(DB_CT_SER_CT_RESTORE(copy, &back, 0, 0), 1);
  // The copy's image is intact after the restore; only its capacity word differs.
  EXPECT_EQ(memcmp((char *)copy + 4, (char *)buffer_ + 4, 116), 0);
  DB_CT_SER_DELETE_CT(back);
}

TEST_F(SerTest, AsciiFileOfAnEmptyCt) {
  ASSERT_EQ(DB_CT_SER_CT_SAVE(&buffer_, newCt(), 0), 1);
  FILE *f = tmpfile();
  ASSERT_EQ(DB_CT_SER_SAVE_IN_FILE_ASCII(f, buffer_), 1);
  std::string text = streamText(f);
  // Each word is eight hex digits and a space, so line length divided by 9 is its word count. The
  // 120 bytes make 30 words, written eight to a line: 8, 8, 8 and 6.
  std::vector<size_t> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back((end - start) / 9);
  EXPECT_EQ(lines, (std::vector<size_t>{8, 8, 8, 6}));
  // The header in hex: capacity 24576 = 6000, version 1, platform 0, and 120 = 78 bytes used.
  EXPECT_EQ(text.rfind("00006000 00000001 00000000 00000078 ", 0), 0u) << text;

  // Cut off the last three words.
  std::string cut = text.substr(0, text.size() - 1 - 3 * 9);
  // 27 of the 30 words remain, while the header still announces 120 bytes.
  FILE *g = tmpfile();
  fputs(cut.c_str(), g);
  rewind(g);
  DbCtSerBuffer *read = nullptr;
  capture();
  EXPECT_EQ(DB_CT_SER_GET_FROM_FILE_ASCII(g, &read), 0);
  EXPECT_EQ(captured(), "ERROR: Wrong Element #3\n");
  EXPECT_STREQ(DB_CT_SER_GET_ERROR(), "ERROR: Wrong Element #3\n");
  DB_CT_SER_FREE(read);
  fclose(g);
  fclose(f);
}

// The reader allocates from the used word and not from the stored capacity: 30000 bytes do not fit
// in 28672, so the capacity becomes 32768 although the file says 24576. The body is 30000 - 16 =
// 29984 bytes. A used value of 8 is less than the header itself and is refused.
TEST_F(SerTest, BinaryReaderSizesFromTheHeader) {
  struct Case {
    uint32_t used;
    size_t body;  // bytes after the header in the file
    int result;
    uint32_t capacity;
    const char *error;
  } cases[] = {
      {30000, 29984, 1, 32768, ""},
      {0xFFFFFFF8u, 64, 0, 0, "Failed during input"},  // larger than the file
      {30000, 100, 0, 0, "Failed during input"},
      {8, 0, 0, 0, "Failed during input"},
  };
  for (const Case &c : cases) {
    FILE *f = tmpfile();
    uint32_t header[4] = {24576, 1, 0, c.used};
    fwrite(header, sizeof header, 1, f);
    std::string body(c.body, '\0');
    fwrite(body.data(), 1, body.size(), f);
    rewind(f);
    DbCtSerBuffer *read = nullptr;
    EXPECT_EQ(DB_CT_SER_GET_FROM_FILE_BIN(f, &read), c.result) << c.used;
    EXPECT_STREQ(DB_CT_SER_GET_ERROR(), c.error);
    if (c.result) {
      EXPECT_EQ(read->capacity, c.capacity);
      EXPECT_EQ(read->used, c.used);
    }
    DB_CT_SER_FREE(read);
    fclose(f);
  }
  // A stream with nothing in it reports EOF, unlike a broken image, so a caller reading images one
  // after another can tell the end from damage.
  FILE *empty = tmpfile();
  DbCtSerBuffer *read = nullptr;
  EXPECT_EQ(DB_CT_SER_GET_FROM_FILE_BIN(empty, &read), 0);
  EXPECT_STREQ(DB_CT_SER_GET_ERROR(), "EOF");
  DB_CT_SER_FREE(read);
  fclose(empty);
}

TEST_F(SerTest, FilesFailWhenTheStreamDoes) {
  ASSERT_EQ(DB_CT_SER_CT_SAVE(&buffer_, chain({"C", "O"}), 0), 1);
  FILE *full = fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  // Writes to this device fail for lack of space. Without buffering the failure reaches the save
  // calls; a small image could otherwise sit in the stream buffer until fclose.
  setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(DB_CT_SER_SAVE_IN_FILE_ASCII(full, buffer_), 0);
  EXPECT_EQ(DB_CT_SER_SAVE_IN_FILE_BIN(full, buffer_), 0);
  fclose(full);
}

TEST_F(SerTest, SharedSetRoundTripsThroughBothFiles) {
  KPX_SKIP_WITHOUT_SHARED_DATA("nci5k.kpx");
  int checked = 0;
  for (const std::string &line : kpxtest::sharedDataLines("nci5k.kpx")) {
    CtTable *ct = DB_IMPORT_KPX(line.c_str());
    if (ct == nullptr) {
      // Lines the importer rejects are skipped, and their error is cleared so that it does not
      // carry over to the next line. The count at the end keeps too many skipped lines from
      // passing unnoticed.
      UTL_ERROR_CLEAR();
      continue;
    }
    std::string source = textOf(ct);
    ASSERT_EQ(DB_CT_SER_CT_SAVE(&buffer_, ct, 2), 1) << line;
    for (int ascii = 0; ascii <= 1; ++ascii) {
      FILE *f = tmpfile();
      ASSERT_EQ(ascii ? DB_CT_SER_SAVE_IN_FILE_ASCII(f, buffer_) : DB_CT_SER_SAVE_IN_FILE_BIN(f, buffer_), 1);
      rewind(f);
      DbCtSerBuffer *read = nullptr;
      ASSERT_EQ(ascii ? DB_CT_SER_GET_FROM_FILE_ASCII(f, &read) : DB_CT_SER_GET_FROM_FILE_BIN(f, &read), 1) << line;
      fclose(f);
      CtTable *back = nullptr;
      ASSERT_EQ(DB_CT_SER_CT_RESTORE(read, &back, 2, 0), 1) << line << ": " << DB_CT_SER_GET_ERROR();
      EXPECT_EQ(restoredText(back), source) << line;
      // Frees the buffer that was read as well, since the restored CT lives in it.
      DB_CT_SER_DELETE_CT(back);
    }
    // Deleted at once instead of going into owned_, so thousands of CTs do not pile up during the
    // loop.
    DB_CT_DELETE_CT(ct);
    ++checked;
  }
  EXPECT_GT(checked, 4900);
}

TEST_F(SerTest, FuzzCorpusIsRestoredOrRefused) {
  std::string dir = std::string(KPX_TEST_DATA_DIR) + "/ser_fuzz_corpus";
  DIR *d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  int files = 0;
  for (dirent *e; (e = readdir(d)) != nullptr;) {
    // Skips the directory entries "." and ".." along with hidden files.
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty string means the image passed; any other text describes the problem and appears in
    // the failure output. The golden image lies in the same directory and is checked too.
    EXPECT_EQ(kpxfuzz::checkImageFile((const unsigned char *)bytes.data(), bytes.size()), "") << e->d_name;
    ++files;
  }
  closedir(d);
  EXPECT_GT(files, 0);
}

}  // namespace
