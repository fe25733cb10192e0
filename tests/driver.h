// The driver's functions beside main (testPaletteSearch.cpp), which has no
// header of its own: the tests and fuzz targets link them in without main.
#ifndef HUELOOM_TESTS_DRIVER_H_
#define HUELOOM_TESTS_DRIVER_H_

#include <map>
#include <string>
#include <vector>

#include "common/reporter.h"
#include "palette_index.h"

std::map<int, int> getPalette(const std::vector<std::string>& v, unsigned long long lineNumber,
                              Hueloom::Reporter& reporter);

void runPaletteQueries(const Hueloom::PaletteIndex& index, const std::string& queryFile,
                       Hueloom::Reporter& reporter);

#endif  // HUELOOM_TESTS_DRIVER_H_
