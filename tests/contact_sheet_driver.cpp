// contact_sheet_driver [-l LIST] [-k N] [-e] [-p PALETTE]... [QUERY_IMAGE...]
// Writes the contact sheet for the queries to standard output; see
// sheet_driver.h. Exit 0, or 1 when the list or the output fails, 2 on bad
// options.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "contact_sheet.h"
#include "sheet_driver.h"

int main(int argc, char** argv) {
  sheet_driver::Request request;
  std::string listFile = "pics.txt";
  CLI::App app{"Writes a contact sheet of exact rankings (a test driver)."};
  app.add_option("-l,--list", listFile, "image list, one path per line");
  app.add_option("-k,--top", request.top, "results per query (0: all)");
  app.add_flag("-e,--explain", request.explain, "draw each result's flow");
  app.add_option("-p,--palette", request.palettes, "a palette query (repeatable)")
      ->allow_extra_args(false);
  app.add_option("images", request.images, "query images");
  CLI11_PARSE(app, argc, argv);

  std::ifstream in(listFile, std::ios::binary);
  if (!in) {
    std::cerr << "contact_sheet_driver: cannot read " << listFile << "\n";
    return 1;
  }
  for (std::string line; std::getline(in, line);) request.list.push_back(line);

  const std::string cwd = std::filesystem::current_path().string();
  std::vector<std::string> paths;
  Hueloom::SheetPage page = sheet_driver::rankQueries(request, cwd, &paths);
  page.thumbnails = sheet_driver::makeThumbnails(paths, cwd, 200);
  page.inWorkingDirectory = Hueloom::outputInDirectory(STDOUT_FILENO, cwd);
  if (!Hueloom::writeContactSheet(page, std::cout)) {
    std::cerr << "contact_sheet_driver: cannot write the page\n";
    return 1;
  }
  return 0;
}
