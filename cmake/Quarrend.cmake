# quarrend_library(LABEL DIR [RECURSE] [NESTED] [FOLDERS sub...] [DEPS lib...] [LIBS target...])
#
# Makes the static library q_LABEL from DIR's sources (tests/, bench/ and fuzz/ left out), a test
# program LABEL_tests from DIR/tests/*.cpp whose tests carry the ctest label LABEL, and one
# benchmark program per DIR/bench/*.cpp (built, never run by the tests, and left out of sanitizer
# builds). Any DIR/*.cmake and DIR/tests/*.cmake file is included afterwards, so a part of a folder
# can add its own fixtures without touching the folder's list. NESTED takes the tests, benchmarks
# and .cmake files of DIR's subfolders too (DIR/*/tests, DIR/*/bench, DIR/*/*.cmake), for a
# library kept in several folders. FOLDERS names subfolders of DIR whose sources, tests,
# benchmarks and .cmake files belong to the library as DIR's own do, for a DIR whose other
# subfolders are libraries of their own.
function(quarrend_library label dir)
  cmake_parse_arguments(A "RECURSE;NESTED" "" "DEPS;LIBS;EXCLUDE;FOLDERS" ${ARGN})
  set(dirs ${dir})
  foreach(f IN LISTS A_FOLDERS)
    list(APPEND dirs ${dir}/${f})
  endforeach()
  set(sglobs)
  foreach(d IN LISTS dirs)
    list(APPEND sglobs ${d}/*.cpp ${d}/*.c)
  endforeach()
  if(A_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${sglobs})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${sglobs})
  endif()
  list(FILTER srcs EXCLUDE REGEX "/(tests|bench|fuzz)/")
  foreach(ex IN LISTS A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  set(lib q_${label})
  if(NOT srcs)
    # A folder whose code has not landed yet still gives a library, so its users link as they will later.
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/${label}_empty.cpp)
    # Written only when it differs, so that a new configure doesn't relink everything above it.
    file(CONFIGURE OUTPUT ${srcs} CONTENT "// ${label}: no sources yet\n")
  endif()
  add_library(${lib} STATIC ${srcs})
  set(scope PUBLIC)
  target_include_directories(${lib} ${scope} ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  foreach(d IN LISTS A_DEPS)
    target_link_libraries(${lib} ${scope} q_${d})
  endforeach()
  target_link_libraries(${lib} ${scope} ${A_LIBS} Threads::Threads)

  set(tglobs)
  set(bglobs)
  set(xglobs)
  foreach(d IN LISTS dirs)
    list(APPEND tglobs ${d}/tests/*.cpp)
    list(APPEND bglobs ${d}/bench/*.cpp)
    list(APPEND xglobs ${d}/*.cmake ${d}/tests/*.cmake)
  endforeach()
  if(A_NESTED)
    list(APPEND tglobs ${dir}/*/tests/*.cpp)
    list(APPEND bglobs ${dir}/*/bench/*.cpp)
    list(APPEND xglobs ${dir}/*/*.cmake ${dir}/*/tests/*.cmake)
  endif()

  file(GLOB tsrcs CONFIGURE_DEPENDS ${tglobs})
  if(tsrcs)
    add_executable(${label}_tests ${tsrcs})
    set_target_properties(${label}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${label}_tests PRIVATE ${lib} q_testmain GTest::gtest GTest::gmock)
    gtest_discover_tests(${label}_tests
      PROPERTIES LABELS ${label}
      DISCOVERY_TIMEOUT 60
      DISCOVERY_MODE PRE_TEST)
  endif()

  file(GLOB bsrcs CONFIGURE_DEPENDS ${bglobs})
  # A sanitizer build measures nothing, and some benchmarks' inputs take minutes to compile.
  if(QUARREND_SANITIZE)
    set(bsrcs)
  endif()
  foreach(b IN LISTS bsrcs)
    get_filename_component(name ${b} NAME_WE)
    add_executable(bench_${label}_${name} ${b})
    set_target_properties(bench_${label}_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    target_link_libraries(bench_${label}_${name} PRIVATE ${lib} benchmark::benchmark q_build_paths)
  endforeach()

  file(GLOB extras CONFIGURE_DEPENDS ${xglobs})
  foreach(x IN LISTS extras)
    include(${x})
  endforeach()
endfunction()

include(GoogleTest)

# quarrend_folder_uses(NAME DIR LABEL [PREFIX P] [RULED_ONLY] [NO_LOOPS] RULES folder:used,used ...)
#
# A test NAME (label LABEL) that fails when the code of one of DIR's folders includes a folder
# its rule does not name (cmake/folder_uses.py says how includes are read).
function(quarrend_folder_uses name dir label)
  cmake_parse_arguments(A "RULED_ONLY;NO_LOOPS" "PREFIX" "RULES" ${ARGN})
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(opts)
  if(A_PREFIX)
    list(APPEND opts --prefix ${A_PREFIX})
  endif()
  if(A_RULED_ONLY)
    list(APPEND opts --ruled-only)
  endif()
  if(A_NO_LOOPS)
    list(APPEND opts --no-loops)
  endif()
  add_test(NAME ${name}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/folder_uses.py ${opts} ${dir} ${A_RULES})
  set_tests_properties(${name} PROPERTIES LABELS ${label})
endfunction()

# quarrend_game_test_use(PCS [QDEV] TEST...): what a test holds of the machine while it runs PCS
# copies of the game at once (quarrend processes, or qdev run-game ones with QDEV; each runs every
# cabinet), so that CTest runs the ones that mostly wait on the arcade's clock side by side instead
# of counting each as several cores: its cores (PROCESSORS) and its memory (resource mem_gb, from
# the resources file that scripts/test.sh writes from the machine's free memory). Measured per paced
# PC: about half a core and 0.5 GB in a release build, 0.8 cores and 1 GB under the address
# sanitizer, a core under the thread sanitizer (a core more for a quarrend test there: one window's
# test used 1.2 to 2.0 cores, two quarrend 2.3 to 3.0), with 2.5 GB for a quarrend (its window and 3D on the
# processor) and 1.5 GB for a qdev run-game (the summed PSS of a run: 3.0 GB for two, 4.6 for three,
# 8.2 for five); asking a quarrend's share for every qdev PC left the thread sanitizer's stage
# running five of eight cores. They also start first (COST), those that hold most of the machine
# longest (seconds from cmake/game_test_seconds.txt times cores) before the rest: in a clean clone
# CTest knows no test's time and would otherwise start them in the order they were added, after
# the quick tests, and a five-core test started last left cores idle at the end of each stage.
# A test the table has measured asks the cores and memory it held there instead: the guesses here
# fall short for some (two quarrend windows held 4.1 GB under the address sanitizer, asked 2; five
# qdev PCs behind relays 5.3 GB, asked 5), and on 15 cores that stage ran the machine out of memory.
# A test the table doesn't know yet counts as a minute.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/game_test_seconds.txt game_test_seconds REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/game_test_seconds.txt)
# This build's column of seconds; its cores are three columns on (columns 5-7, where the table has
# them), its memory six (8-10).
set(seconds_column 1)
if(QUARREND_SANITIZE STREQUAL "thread")
  set(seconds_column 3)
elseif(QUARREND_SANITIZE STREQUAL "address")
  set(seconds_column 2)
endif()
math(EXPR cores_column "${seconds_column} + 3")
math(EXPR memory_column "${seconds_column} + 6")
# QUARREND_SECONDS_<test>, QUARREND_CORES_<test> and QUARREND_MEMORY_<test>, where its row has them.
foreach(row IN LISTS game_test_seconds)
  string(REPLACE " " ";" row "${row}")
  list(GET row 0 name)
  list(LENGTH row columns)
  foreach(kind IN ITEMS SECONDS CORES MEMORY)
    string(TOLOWER ${kind} lower)
    set(at ${${lower}_column})
    if(columns GREATER at)
      list(GET row ${at} value)
      if(NOT value STREQUAL "-")
        set(QUARREND_${kind}_${name} ${value})
      endif()
    endif()
  endforeach()
endforeach()
function(quarrend_game_test_use pcs)
  set(tests ${ARGN})
  set(qdev OFF)
  if(tests AND "${ARGV1}" STREQUAL "QDEV")
    set(qdev ON)
    list(REMOVE_AT tests 0)
  endif()
  if(QUARREND_SANITIZE STREQUAL "thread")
    if(qdev)
      set(cores ${pcs})
      math(EXPR mem "(3 * ${pcs} + 3) / 2")
    else()
      math(EXPR cores "${pcs} + 1")
      math(EXPR mem "(5 * ${pcs} + 1) / 2")
    endif()
  elseif(QUARREND_SANITIZE STREQUAL "address")
    math(EXPR cores "(3 * ${pcs} + 3) / 4")
    set(mem ${pcs})
  else()
    math(EXPR cores "(${pcs} + 1) / 2")
    math(EXPR mem "(${pcs} + 1) / 2")
  endif()
  set(asked ${cores})
  set(asked_memory ${mem})
  foreach(test IN LISTS tests)
    # A test measured asks for the cores and memory it held; one not measured yet, what its PCs
    # suggest.
    set(cores ${asked})
    if(DEFINED QUARREND_CORES_${test})
      set(cores ${QUARREND_CORES_${test}})
    endif()
    set(mem ${asked_memory})
    if(DEFINED QUARREND_MEMORY_${test})
      set(mem ${QUARREND_MEMORY_${test}})
    endif()
    if(mem GREATER 10)
      set(mem 10)  # scripts/test.sh offers at least 10: more would never run
    endif()
    set(took 60)
    if(DEFINED QUARREND_SECONDS_${test})
      set(took ${QUARREND_SECONDS_${test}})
    endif()
    math(EXPR cost "1000 + ${took} * ${cores}")
    set_tests_properties(${test} PROPERTIES PROCESSORS ${cores} RESOURCE_GROUPS "mem_gb:${mem}" COST ${cost})
    # Its processor seconds at its end ("test cpu: N s"): python3's through test_cpu/sitecustomize.py,
    # the window scripts' through window_test_common.sh.
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "PYTHONPATH=${PROJECT_SOURCE_DIR}/cmake/test_cpu")
  endforeach()
endfunction()
