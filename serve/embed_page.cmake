# Writes OUT, a C++ file that holds the page's files as byte arrays and
# findPageFile (page_files.h) over them. Run by the build whenever a file
# of serve/page/ changes: cmake -DPAGE=DIR -DOUT=FILE -P embed_page.cmake
# Each file: its address, its name in serve/page/, its type (the types'
# "; charset=utf-8" is added below, a ';' being CMake's list separator).
set(files
  "/|index.html|text/html|utf-8"
  "/app.js|app.js|text/javascript|utf-8"
  "/style.css|style.css|text/css|utf-8"
  "/icon.svg|icon.svg|image/svg+xml|")
cmake_policy(SET CMP0007 NEW)
set(text "// Written by serve/embed_page.cmake from serve/page/; not to be edited.\n")
string(APPEND text "#include \"serve/page_files.h\"\n\nnamespace Hueloom {\n\nnamespace {\n\n")
set(table "")
set(n 0)
foreach(entry IN LISTS files)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 path)
  list(GET parts 1 name)
  list(GET parts 2 type)
  list(GET parts 3 charset)
  set(suffix "")
  if(charset)
    set(suffix "; charset=${charset}")
  endif()
  file(READ "${PAGE}/${name}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND text "const char kFile${n}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"${path}\", \"${type}${suffix}\", kFile${n}, ${size}},\n")
  math(EXPR n "${n} + 1")
endforeach()
string(APPEND text "\nconst PageFile kFiles[] = {\n${table}};\n\n}  // namespace\n\n")
string(APPEND text "const PageFile* findPageFile(const std::string& path) {\n"
                   "  for (const PageFile& file : kFiles)\n"
                   "    if (path == file.path) return &file;\n"
                   "  return nullptr;\n}\n\n}  // namespace Hueloom\n")
file(WRITE "${OUT}.new" "${text}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
