// The one reader of the guides in docs/ for the tests that check them: their
// tables (a header row, then the rows below the "|---" line) and their
// fenced code blocks with the info string after the fence, "```kpx3d ring"
// giving the language "kpx3d" and the name "ring". A guide's texts are
// checked by name, so that a block without a check, or a check without its
// block, fails.
#ifndef KPX_TESTS_SUPPORT_GUIDE_READER_H
#define KPX_TESTS_SUPPORT_GUIDE_READER_H

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace kpxtest {

struct GuideTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

struct GuideBlock {
  std::string language;
  std::string name;  // the word after the language; empty when none
  std::string body;  // the lines between the fences, each ending in "\n"
};

struct Guide {
  std::vector<GuideTable> tables;
  std::vector<GuideBlock> blocks;

  // The blocks of one language, in guide order.
  std::vector<GuideBlock> blocksOf(const std::string &language) const {
    std::vector<GuideBlock> out;
    for (const GuideBlock &block : blocks)
      if (block.language == language) out.push_back(block);
    return out;
  }
  // The tables whose first column is headed so.
  std::vector<GuideTable> tablesHeaded(const std::string &first) const {
    std::vector<GuideTable> out;
    for (const GuideTable &table : tables)
      if (!table.header.empty() && table.header[0] == first) out.push_back(table);
    return out;
  }
};

inline std::string guideTrim(const std::string &s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// A cell without the backquotes of a code span that fills it.
inline std::string guideUnquote(const std::string &cell) {
  return cell.size() >= 2 && cell.front() == '`' && cell.back() == '`' ? cell.substr(1, cell.size() - 2) : cell;
}

// The cells of a table row; a "|" inside a code span belongs to the cell.
inline std::vector<std::string> guideCells(const std::string &line) {
  std::vector<std::string> out;
  std::string cell;
  bool code = false;
  for (size_t i = 1; i < line.size(); ++i) {  // line[0] is the opening '|'
    if (line[i] == '`') code = !code;
    if (line[i] == '|' && !code) {
      out.push_back(guideTrim(cell));
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  return out;
}

// docs/<name>, found from the test data directory of the source tree.
inline Guide readGuide(const std::string &name) {
  Guide guide;
  std::ifstream in(std::string(KPX_TEST_DATA_DIR) + "/../../docs/" + name);
  EXPECT_TRUE(in.good()) << "docs/" << name << " not found";
  std::string line;
  GuideTable *table = nullptr;
  GuideBlock *block = nullptr;
  while (std::getline(in, line)) {
    if (block != nullptr) {
      if (line == "```") block = nullptr;
      else block->body += line + "\n";
      continue;
    }
    if (line.compare(0, 3, "```") == 0) {
      std::string info = guideTrim(line.substr(3));
      size_t blank = info.find(' ');
      guide.blocks.push_back({info.substr(0, blank), blank == std::string::npos ? "" : guideTrim(info.substr(blank)),
                              ""});
      block = &guide.blocks.back();
      table = nullptr;
      continue;
    }
    if (line.empty() || line[0] != '|') {
      table = nullptr;
      continue;
    }
    if (table == nullptr) {
      guide.tables.emplace_back();
      table = &guide.tables.back();
      table->header = guideCells(line);
    } else if (line.compare(0, 4, "|---") != 0) {
      table->rows.push_back(guideCells(line));
    }
  }
  EXPECT_EQ(block, nullptr) << "docs/" << name << ": a code block is not closed";
  return guide;
}

}  // namespace kpxtest

#endif
