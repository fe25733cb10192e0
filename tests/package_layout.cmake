# Builds the Debian package as make deb does, into OUT, and checks it: the
# files of installed_files.cmake under /usr and nothing else, and a Depends
# that names exactly the run-time packages of scripts/setup-deps.sh, each
# one that dpkg knows here, none a -dev package; and lintian's verdict.
#   cmake -DBUILD=DIR -DOUT=DIR -DSOURCE=DIR -DVERSION=X.Y.Z -DSANITIZE=ON|OFF
#         -P package_layout.cmake
include(${CMAKE_CURRENT_LIST_DIR}/installed_files.cmake)

file(REMOVE_RECURSE "${OUT}")

# make deb builds the programs and nothing else: cpack's install step, run
# in a tree only configured, builds nothing (the tests and benchmarks of
# "all" took it two minutes).
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${OUT}/configured"
                        -DCMAKE_BUILD_TYPE=Release
                OUTPUT_QUIET ERROR_VARIABLE log RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake failed: ${status}\n${log}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${OUT}/configured" --target preinstall
                OUTPUT_QUIET ERROR_QUIET)
file(GLOB_RECURSE objects "${OUT}/configured/*.o")
if(objects)
  list(LENGTH objects count)
  message(FATAL_ERROR "the package's install step builds ${count} objects, not none")
endif()
file(REMOVE_RECURSE "${OUT}/configured")

execute_process(COMMAND cpack --config "${BUILD}/CPackConfig.cmake" -G DEB -B "${OUT}"
                OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${status}\n${log}")
endif()
file(GLOB packages "${OUT}/hueloom_${VERSION}_*.deb")
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "not one package hueloom_${VERSION}_*.deb in ${OUT}: ${packages}")
endif()

# The files, from the package's own listing ("-rwxr-xr-x root/root 123 DATE
# TIME ./usr/bin/hueloom"); directories end in '/'.
execute_process(COMMAND dpkg-deb --contents "${packages}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-deb --contents failed: ${status}")
endif()
string(REGEX MATCHALL "\\./usr/[^\n]*[^/\n]\n" files "${listing}")
string(REGEX REPLACE "\\./usr/([^\n]*)\n" "\\1" files "${files}")
list(SORT files)
set(expected ${HUELOOM_INSTALLED_FILES})
list(SORT expected)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "the package holds (under /usr):\n  ${files}\nexpected:\n  ${expected}")
endif()

execute_process(COMMAND dpkg-deb --field "${packages}" Depends
                OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE)
# "libc6 (>= 2.34), libgcc-s1 (>= 3.0), ..." -> libc6;libgcc-s1;...
string(REGEX REPLACE " *\\([^)]*\\)" "" names "${depends}")
string(REPLACE ", " ";" names "${names}")
list(SORT names)
execute_process(COMMAND bash "${SOURCE}/scripts/setup-deps.sh" --list runtime
                OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "\n" ";" runtime "${runtime}")
list(SORT runtime)
# A sanitized build links what the sanitizers' run-times pull in; nobody
# ships it, so only its names are checked.
if(NOT SANITIZE AND NOT names STREQUAL runtime)
  message(FATAL_ERROR "Depends: ${depends}\nnames ${names}, but setup-deps.sh "
                      "runtime lists ${runtime}")
endif()
foreach(name IN LISTS names)
  execute_process(COMMAND dpkg-query -W -f=\${Status} ${name}
                  OUTPUT_VARIABLE state ERROR_QUIET)
  if(NOT state MATCHES "ok installed")
    message(FATAL_ERROR "Depends names ${name}, which dpkg does not know here")
  endif()
  if(name MATCHES "-dev$")
    message(FATAL_ERROR "Depends names ${name}, a package to build with")
  endif()
endforeach()

# Debian's own checker, lintian, finds no error and no warning in it (the
# notes it calls info and pedantic aside).
find_program(LINTIAN lintian)
if(NOT LINTIAN)
  message(FATAL_ERROR "lintian is missing: scripts/setup-deps.sh build installs it")
endif()
execute_process(COMMAND ${LINTIAN} --fail-on error,warning --tag-display-limit 0 ${packages}
                OUTPUT_VARIABLE said ERROR_VARIABLE complaints RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lintian finds fault with ${packages}:\n${said}${complaints}")
endif()
