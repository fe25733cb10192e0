// The program entry and the palette query phase.
//
// A run: build the index over the images listed in pics.txt, answer the
// image query named on the command line, then answer one palette query for
// every line of ./test_result/query.txt that holds a ':'. A query line is
// colour:percent items separated by ';', colours in hex (0xRRGGBB, the 0x
// optional), percents in decimal, e.g. 0000ff:40;0000c0:60.
//
// Exit status: 0 after a complete run; 1 when the image list cannot be read,
// when the query image cannot be decoded (the run still completes) or when
// standard output could not be written; 2 without a query image argument.

#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "palette_index.h"
#include "utils.h"

namespace {

const char kImageListFile[] = "pics.txt";
const char kQueryFile[] = "./test_result/query.txt";

}  // namespace

// The query palette of one query line's items: colour (the low 32 bits of
// the hex value) to percent, ascending by colour; a colour given twice keeps
// the later percent. Echoes every accepted item as "rgb,percent:C,P". An
// item that is not exactly colour:percent is skipped; unless it is empty
// (from ";;" or a ';' at either end) it gets a warning on standard error
// naming lineNumber, the item's line in the query file.
std::map<int, int> getPalette(const std::vector<std::string>& v,
                              unsigned long long lineNumber) {
  std::map<int, int> palette;
  std::vector<std::string> fields;
  for (const std::string& item : v) {
    fields.clear();
    split(item, ':', fields);
    if (fields.size() != 2) {
      if (!item.empty())
        std::cerr << "warning: query line " << lineNumber << ": skipping item "
                  << quoted(item) << ", which is not colour:percent"
                  << std::endl;
      continue;
    }
    const int colour =
        static_cast<int32_t>(static_cast<uint32_t>(hex2int(fields[0])));
    const int percent = myhex2int(fields[1]);
    std::cout << "rgb,percent:" << colour << "," << percent << std::endl;
    palette[colour] = percent;
  }
  return palette;
}

// Runs one palette query per query line of the query file, in file order.
// A missing or unreadable file runs none and prints nothing.
void runPaletteQueries(const Hueloom::PaletteIndex& index,
                       const std::string& queryFile) {
  std::ifstream in(queryFile, std::ios::binary);
  if (!in) return;
  std::string line;
  std::vector<std::string> items;
  unsigned long long lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (line.find(':') == std::string::npos) continue;
    std::cout << "query palette is: " << line << std::endl;
    items.clear();
    split(line, ';', items);
    std::map<int, int> q = getPalette(items, lineNumber);
    std::cout << "query palette:" << std::endl;
    for (const auto& entry : q)
      std::cout << entry.first << ":" << entry.second << ";" << std::endl;
    // A line without one valid item has nothing to search for.
    if (!q.empty()) index.search(q);
  }
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: hueloom QUERY_IMAGE  (indexes the images listed in "
              << kImageListFile << ", then answers the palettes in "
              << kQueryFile << ")" << std::endl;
    return 2;
  }
  Hueloom::PaletteIndex index;
  index.loadPics(kImageListFile);
  index.buildIndex();
  index.printDescriptors();
  std::cout << "image search image" << std::endl;
  const bool queryImageRead = index.search(std::string(argv[1]));
  std::cout << "hist search" << std::endl;
  runPaletteQueries(index, kQueryFile);

  if (!std::cout) {
    std::cerr << "error: could not write standard output" << std::endl;
    return 1;
  }
  return queryImageRead ? 0 : 1;
}
