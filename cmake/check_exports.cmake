# cmake -DLIB=<shared library> -DEXPECTED=<file> [-DPROBE=<program>] -P check_exports.cmake
# The dynamic symbols the library defines (demangled) are exactly the lines
# of EXPECTED: each one is exported and nothing else is. PROBE, when given,
# is a program built against the library that must run and print "ok".
execute_process(COMMAND nm -D --defined-only -C ${LIB} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(exported "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; the constructors and destructor appear once
  # per variant under one demangled name.
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES exported)

file(STRINGS ${EXPECTED} expected)
set(problems "")
foreach(name IN LISTS expected)
  list(FIND exported "${name}" at)
  if(at EQUAL -1)
    string(APPEND problems "\n  not exported: ${name}")
  endif()
endforeach()
foreach(name IN LISTS exported)
  list(FIND expected "${name}" at)
  if(at EQUAL -1)
    string(APPEND problems "\n  exported but not expected: ${name}")
  endif()
endforeach()
if(NOT problems STREQUAL "")
  message(FATAL_ERROR "exports of ${LIB}:${problems}")
endif()

if(PROBE)
  execute_process(COMMAND ${PROBE} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "ok")
    message(FATAL_ERROR "link probe failed (${rc}): ${out}")
  endif()
endif()
