# Writes the xkcd colour survey's names and colours (bench/data/xkcd_colours.tsv,
# CC0 1.0, from Debian's python3-matplotlib) as the rows of a C++ table, so
# that the TSV stays the one copy of the data.
#   cmake -DTSV=... -DOUT=... -P survey_table.cmake
file(STRINGS "${TSV}" lines ENCODING UTF-8)
set(rows "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^#" OR line MATCHES "^rank\t")
    continue()
  endif()
  if(NOT line MATCHES "^([0-9]+)\t([a-z '/-]+)\t#([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])$")
    message(FATAL_ERROR "${TSV}: not a survey row: ${line}")
  endif()
  string(APPEND rows "    {\"${CMAKE_MATCH_2}\", 0x${CMAKE_MATCH_3}, ${CMAKE_MATCH_1}},\n")
  math(EXPR count "${count} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Made from ${TSV} by survey_table.cmake: ${count} rows.\n${rows}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
