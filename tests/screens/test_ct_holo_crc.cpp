// The CRC's byte-buffer and attribute-stripping forms against the text form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kpxchem.h"

namespace {

std::vector<std::string> gRecorded;
std::vector<unsigned int> gRecordedCrc;
void recordCrc(unsigned int crc, const char *text) {
  gRecordedCrc.push_back(crc);
  gRecorded.push_back(text);
}

const unsigned char *bytes(const char *text) { return reinterpret_cast<const unsigned char *>(text); }

TEST(HoloCrc, BufferFormsContinueTheTextRegister) {
  EXPECT_EQ(DB_CT_HOLO_GEN_BUFFER(bytes("abc"), 3), 0xCA6598D0u);
  EXPECT_EQ(DB_CT_HOLO_GEN_BUFFER(bytes("ab"), 2), 0xDF5A5A92u);
  EXPECT_EQ(DB_CT_HOLO_GEN_BUFFER_APPEND(bytes("c"), 1, 0xDF5A5A92u), 0xCA6598D0u);
  // Embedded NUL bytes count in a buffer.
  EXPECT_NE(DB_CT_HOLO_GEN_BUFFER(bytes("a\0b"), 3), DB_CT_HOLO_GEN_BUFFER(bytes("ab"), 2));
  // Refused lengths and buffers give 0, not the running value.
  EXPECT_EQ(DB_CT_HOLO_GEN_BUFFER(bytes("abc"), 0), 0u);
  EXPECT_EQ(DB_CT_HOLO_GEN_BUFFER(nullptr, 3), 0u);
  EXPECT_EQ(DB_CT_HOLO_GEN_BUFFER_APPEND(bytes("c"), 0, 0xDF5A5A92u), 0u);
  EXPECT_EQ(DB_CT_HOLO_GEN_BUFFER_APPEND(bytes("c"), -1, 0xDF5A5A92u), 0u);
  EXPECT_EQ(DB_CT_HOLO_GEN_BUFFER_APPEND(nullptr, 1, 0xDF5A5A92u), 0u);
}

TEST(HoloCrc, BufferFormsNeverReachTheRecorder) {
  gRecorded.clear();
  DB_CT_HOLO_RECORD_FUNC(recordCrc, 0);
  DB_CT_HOLO_GEN_BUFFER(bytes("abc"), 3);
  DB_CT_HOLO_GEN_BUFFER_APPEND(bytes("c"), 1, 1u);
  DB_CT_HOLO_RECORD_FUNC(nullptr, 0);
  EXPECT_TRUE(gRecorded.empty());
}

TEST(HoloCrc, AttributeBlocksAreLeftOutOfTheHash) {
  struct Case {
    const char *text;
    const char *hashed;  // what the recorder receives and the CRC covers
  } cases[] = {
      {"CCO<1 \"a>b\">", "CCO"},          // a quoted '>' does not close the block
      {"CC<", "CC"},                      // an unclosed block ends the text
      {"CC<1 2", "CC"},
      {"CCO", "CCO"},                     // no block: the text as it stands
      {"C<x>C<y>O", "CCO"},               // every block goes
      {"C<x>CO<y", "CCO"},                // a later unclosed block ends the text
      {"\"<\"C<x>O", "\"<\"CO"},          // a quoted '<' opens nothing
      {"\"C<x>O", "\"CO"},                // an unpaired quote hides nothing
      {"<x>", ""},
  };
  DB_CT_HOLO_RECORD_FUNC(recordCrc, 0);
  for (const Case &c : cases) {
    gRecorded.clear();
    gRecordedCrc.clear();
    std::string text = c.text;
    unsigned int crc = DB_CT_HOLO_GEN_CRC_NO_CTATTR(&text[0]);
    EXPECT_EQ(text, c.text) << "the caller's text changed";
    ASSERT_EQ(gRecorded.size(), 1u) << c.text;
    EXPECT_EQ(gRecorded[0], c.hashed) << c.text;
    EXPECT_EQ(gRecordedCrc[0], crc) << c.text;
    EXPECT_EQ(crc, DB_CT_HOLO_GEN_BUFFER(bytes(c.hashed), (int)std::string(c.hashed).size())) << c.text;
  }
  gRecorded.clear();
  EXPECT_EQ(DB_CT_HOLO_GEN_CRC_NO_CTATTR(nullptr), 0u);
  EXPECT_TRUE(gRecorded.empty());
  DB_CT_HOLO_RECORD_FUNC(nullptr, 0);
  std::string withBlock = "CCO<1 \"a>b\">";
  EXPECT_EQ(DB_CT_HOLO_GEN_CRC_NO_CTATTR(&withBlock[0]), 0x4FEB735Eu);
  std::string unclosed = "CC<";
  EXPECT_EQ(DB_CT_HOLO_GEN_CRC_NO_CTATTR(&unclosed[0]), 0x34810CECu);
}

TEST(BitsUtl, CountsSetBitsOfTheGivenBytes) {
  const unsigned char bits[] = {0xFF, 0x00, 0x81, 0x7E, 0x01};
  EXPECT_EQ(DB_BITS_UTL_COUNT(bits, 5), 8 + 0 + 2 + 6 + 1);
  EXPECT_EQ(DB_BITS_UTL_COUNT(bits, 1), 8);
  EXPECT_EQ(DB_BITS_UTL_COUNT(bits, 0), 0);
  EXPECT_EQ(DB_BITS_UTL_COUNT(bits, -3), 0);
  EXPECT_EQ(DB_BITS_UTL_COUNT(nullptr, 5), 0);
}

}  // namespace
