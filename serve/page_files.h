// The page's own files (serve/page/), built into the program: the page is
// whole without any other file, and no request leaves the machine.
#ifndef HUELOOM_SERVE_PAGE_FILES_H_
#define HUELOOM_SERVE_PAGE_FILES_H_

#include <cstddef>
#include <string>

namespace Hueloom {

struct PageFile {
  const char* path;  // the address it is served at: "/", "/app.js", ...
  const char* type;  // its Content-Type
  const char* body;
  std::size_t size;
};

// The file served at path, or null.
const PageFile* findPageFile(const std::string& path);

}  // namespace Hueloom

#endif  // HUELOOM_SERVE_PAGE_FILES_H_
