# Shared build helpers.

# ORVANTA_SANITIZE: "" (none), "address" (ASan+UBSan) or "thread" (TSan).
set(ORVANTA_SANITIZE "" CACHE STRING "Sanitizer build: address or thread")
set(ORVANTA_FUZZ OFF CACHE BOOL "Build libFuzzer targets (needs clang)")
if(ORVANTA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ORVANTA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ORVANTA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ORVANTA_SANITIZE must be empty, address or thread")
endif()

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt.
function(orvanta_add_subdirs)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# orvanta_needs(<target>...) at the top of a bench or fuzz folder: the rest
# of that folder is skipped when one of the targets is not in this build
# (ORVANTA_ONLY left its area out), as the top-level folders are.
# A macro, so that its return() leaves the calling CMakeLists.txt.
macro(orvanta_needs)
  foreach(_orvanta_needed IN ITEMS ${ARGN})
    if(NOT TARGET ${_orvanta_needed})
      message(STATUS "${CMAKE_CURRENT_SOURCE_DIR}: skipped, ${_orvanta_needed} is not built")
      return()
    endif()
  endforeach()
endmacro()

# orvanta_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [COST c])
# A GoogleTest executable whose cases are registered with CTest one by one.
# LABELS lets CI pick groups (e.g. "framework" for the TSan run); TIMEOUT
# is each case's limit (120 s unless given); COST, for a program of long
# cases, starts them before the short ones in a parallel run.
function(orvanta_test name)
  cmake_parse_arguments(T "" "TIMEOUT;COST" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT BUILD_TESTING)
    # Still declared, for the settings its folder gives it after this call,
    # but never built: there may be no GoogleTest.
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # Given its precompiled header once every target is known (orvanta_test_headers).
  set_property(GLOBAL APPEND PROPERTY ORVANTA_TESTS ${name})
  # A test program's own code is optimised for the build, not for speed,
  # with line tables for its failures' traces: it builds in half the time,
  # and the libraries and programs it tests keep the tree's optimisation.
  # (A sanitizer tree keeps its own choice for the whole tree.)
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" AND ORVANTA_SANITIZE STREQUAL "")
    target_compile_options(${name} PRIVATE -Og -g1)
  endif()
  # Listed when ctest starts; a busy machine may take far longer than the
  # default 5 s to start a sanitized or Qt test program just to list it.
  set(cost "")
  if(T_COST)
    set(cost COST ${T_COST})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ${cost})
endfunction()

# orvanta_test_headers(): called once at the end of the top CMakeLists.txt.
# GoogleTest and the standard headers that test files start with were half
# of a test file's compile time: each test program reuses one precompiled
# header of them, built once per tree with the test programs' own flags,
# and one with Qt's too for the programs that link Qt (their flags differ:
# Qt's code is position-independent). A test file still includes what it
# uses; the header only saves parsing it again.
set(ORVANTA_TEST_HEADERS <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstring> <filesystem>
    <fstream> <functional> <map> <memory> <mutex> <set> <string> <thread> <vector>)
function(_orvanta_links_qt target out)
  set(seen "")
  set(todo ${target})
  set(found FALSE)
  while(todo AND NOT found)
    list(POP_FRONT todo item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item IN_LIST seen OR NOT TARGET ${item})
      continue()
    endif()
    list(APPEND seen ${item})
    if(item MATCHES "^Qt5::")
      set(found TRUE)
      break()
    endif()
    get_target_property(imported ${item} IMPORTED)
    get_target_property(type ${item} TYPE)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      if(property STREQUAL "LINK_LIBRARIES" AND (imported OR type STREQUAL "INTERFACE_LIBRARY"))
        continue()
      endif()
      get_target_property(links ${item} ${property})
      if(links)
        list(APPEND todo ${links})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
function(orvanta_test_headers)
  get_property(tests GLOBAL PROPERTY ORVANTA_TESTS)
  if(NOT tests)
    return()
  endif()
  set(options "")
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" AND ORVANTA_SANITIZE STREQUAL "")
    set(options -Og -g1)
  endif()
  # Linked as the test programs are, so that its flags are theirs.
  add_executable(orvanta_test_headers ${PROJECT_SOURCE_DIR}/cmake/test_headers.cpp)
  target_link_libraries(orvanta_test_headers PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_options(orvanta_test_headers PRIVATE ${options})
  target_precompile_headers(orvanta_test_headers PRIVATE ${ORVANTA_TEST_HEADERS})
  find_package(Qt5 5.12 COMPONENTS Core Gui Widgets Test QUIET)
  if(Qt5_FOUND)
    add_executable(orvanta_test_headers_qt ${PROJECT_SOURCE_DIR}/cmake/test_headers.cpp)
    # Not QtTest: its headers read a macro that names each program's folder.
    target_link_libraries(orvanta_test_headers_qt PRIVATE Qt5::Widgets
                          GTest::gtest GTest::gtest_main Threads::Threads)
    target_compile_options(orvanta_test_headers_qt PRIVATE ${options})
    target_precompile_headers(orvanta_test_headers_qt PRIVATE ${ORVANTA_TEST_HEADERS}
                              <QApplication> <QTimer>)
  endif()
  foreach(test IN LISTS tests)
    _orvanta_links_qt(${test} qt)
    if(qt AND TARGET orvanta_test_headers_qt)
      set_property(TARGET ${test} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM orvanta_test_headers_qt)
    elseif(NOT qt)
      set_property(TARGET ${test} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM orvanta_test_headers)
    endif()
  endforeach()
endfunction()

# orvanta_install_test(<name> SCRIPT <install_test.sh> CONSUMER <folder> LABELS ... COST <n>)
# The script installs the library into a scratch prefix and builds the
# consumer against it. Not in an ASan tree: its library needs the ASan
# runtime loaded first, which a program built as the README says does not do.
function(orvanta_install_test name)
  cmake_parse_arguments(I "" "SCRIPT;CONSUMER;COST" "LABELS" ${ARGN})
  if(ORVANTA_SANITIZE STREQUAL "address")
    return()
  endif()
  add_test(NAME ${name} COMMAND bash ${I_SCRIPT} ${PROJECT_BINARY_DIR} ${I_CONSUMER})
  # A long test: its COST starts it early in a parallel run.
  set_tests_properties(${name} PROPERTIES LABELS "${I_LABELS}" TIMEOUT 300 COST ${I_COST})
endfunction()

# orvanta_fuzzer(<name> SOURCES ... [LIBS ...] CORPUS <folder>)
# The sources define LLVMFuzzerTestOneInput. See fuzz/CMakeLists.txt.
function(orvanta_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(ORVANTA_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    add_test(NAME ${name}.corpus COMMAND ${name} ${F_CORPUS})
    set_tests_properties(${name}.corpus PROPERTIES LABELS fuzz TIMEOUT 300)
  endif()
  target_link_libraries(${name} PRIVATE ${F_LIBS})
endfunction()
