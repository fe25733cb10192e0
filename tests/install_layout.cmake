# Installs the build tree into PREFIX afresh, as a user's make install does,
# and checks that exactly the files of installed_files.cmake arrive, the man
# pages (compressed) naming VERSION, the programs' version.
#   cmake -DBUILD=DIR -DPREFIX=DIR -DVERSION=X.Y.Z -P install_layout.cmake
include(${CMAKE_CURRENT_LIST_DIR}/installed_files.cmake)

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

file(GLOB_RECURSE installed RELATIVE "${PREFIX}" LIST_DIRECTORIES false "${PREFIX}/*")
list(SORT installed)
set(expected ${HUELOOM_INSTALLED_FILES})
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()

foreach(page hueloom hueloom-rank)
  execute_process(COMMAND gzip -dc "${PREFIX}/share/man/man1/${page}.1.gz"
                  OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${page}.1.gz does not unpack: ${status}")
  endif()
  string(REGEX MATCH "\n\\.TH [^\n]*" heading "\n${text}")
  if(NOT heading MATCHES "\"hueloom ${VERSION}\"")
    message(FATAL_ERROR "${page}.1 does not name version ${VERSION}: ${heading}")
  endif()
endforeach()
