# velmora_add_fuzz_targets(PREFIX <prefix> LIBRARIES <targets...> [ENVIRONMENT <VAR=value...>]
#                          [CLANG_LIBRARY <file.cmake>] [CLANG_ARGS <-DVAR=value...>])
# Builds every <Name>Fuzz.cpp of the calling folder (each defines LLVMFuzzerTestOneInput) against
# LIBRARIES and registers it with CTest as "<prefix>_fuzz_<name>" (<name> in lower case). Seed inputs
# come from corpus/<Name>/ of that folder when it exists; libFuzzer adds what it finds to a working
# corpus in the build folder, so the checked-in seeds stay as they are.
# - With Clang as the compiler: a libFuzzer binary with ASan + UBSan, run for VELMORA_FUZZ_SECONDS.
# - With GCC: the same entry point under the deterministic replay driver (tests/fuzz/FuzzReplayMain.cpp)
#   for VELMORA_FUZZ_RUNS inputs; and, when VELMORA_FUZZ_CLANG is on, clang is installed and
#   CLANG_LIBRARY is given, a Clang sub-build (tests/fuzz/clang) whose libFuzzer binaries run as
#   "<prefix>_fuzz_<name>_libfuzzer". The sub-build compiles the libraries a second time with
#   sanitizers, so it is made only when asked for; the replay driver runs every seed in either case.
#   CLANG_LIBRARY is the file (relative to the calling folder) that defines the static library
#   `fuzz_library` the targets link there; CLANG_ARGS go to that sub-build's configure step.
include(ExternalProject)
option(VELMORA_FUZZ_CLANG "Also build the fuzz targets with Clang and libFuzzer when the compiler is GCC" OFF)

# The names (<Name> of <Name>Fuzz.cpp) of the fuzz targets in <dir>. The Clang sub-build uses it too.
function(velmora_fuzz_names dir out_names)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*Fuzz.cpp)
  set(names)
  foreach(source ${sources})
    get_filename_component(stem ${source} NAME_WE)
    string(REGEX REPLACE "Fuzz$" "" name ${stem})
    list(APPEND names ${name})
  endforeach()
  set(${out_names} ${names} PARENT_SCOPE)
endfunction()

# The seed folder of target <name> (empty when it has none) and its working corpus in the build folder.
function(_velmora_fuzz_corpus name out_seed out_work)
  set(seed ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  if(NOT EXISTS ${seed})
    set(seed "")
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/corpus-work/${name})
  file(MAKE_DIRECTORY ${work})
  set(${out_seed} ${seed} PARENT_SCOPE)
  set(${out_work} ${work} PARENT_SCOPE)
endfunction()

# The libFuzzer arguments of target <name>: bounded time and memory, the working corpus first (where
# libFuzzer writes), then the seeds.
function(_velmora_libfuzzer_args name out_args)
  _velmora_fuzz_corpus(${name} seed work)
  set(${out_args} -max_total_time=${VELMORA_FUZZ_SECONDS} -rss_limit_mb=2048 ${work} ${seed} PARENT_SCOPE)
endfunction()

function(_velmora_fuzz_test_properties test environment)
  set_tests_properties(${test} PROPERTIES TIMEOUT 300)
  if(environment)
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${environment}")
  endif()
endfunction()

function(velmora_add_fuzz_targets)
  cmake_parse_arguments(ARG "" "PREFIX;CLANG_LIBRARY" "LIBRARIES;ENVIRONMENT;CLANG_ARGS" ${ARGN})
  if(NOT ARG_PREFIX)
    message(FATAL_ERROR "velmora_add_fuzz_targets: PREFIX is required")
  endif()
  set(VELMORA_FUZZ_SECONDS 10 CACHE STRING "Run time of each libFuzzer test, in seconds")
  set(VELMORA_FUZZ_RUNS 200000 CACHE STRING "Inputs per fuzz target under the GCC driver")

  velmora_fuzz_names(${CMAKE_CURRENT_SOURCE_DIR} names)
  foreach(name ${names})
    string(TOLOWER ${name} lower)
    set(target ${ARG_PREFIX}_fuzz_${lower})
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${name}Fuzz.cpp)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      _velmora_libfuzzer_args(${name} libfuzzer_args)
      add_executable(${target} ${source})
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
      add_test(NAME ${target} COMMAND ${target} ${libfuzzer_args})
    else()
      _velmora_fuzz_corpus(${name} seed work)
      add_executable(${target} ${PROJECT_SOURCE_DIR}/tests/fuzz/FuzzReplayMain.cpp ${source})
      add_test(NAME ${target} COMMAND ${target} --runs=${VELMORA_FUZZ_RUNS} ${seed})
    endif()
    target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
    _velmora_fuzz_test_properties(${target} "${ARG_ENVIRONMENT}")
  endforeach()

  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT VELMORA_FUZZ_CLANG OR NOT names OR NOT ARG_CLANG_LIBRARY)
    return()
  endif()
  find_program(VELMORA_CLANGXX NAMES clang++ clang++-14)
  find_program(VELMORA_CLANG NAMES clang clang-14)
  if(NOT VELMORA_CLANGXX OR NOT VELMORA_CLANG)
    return()
  endif()
  set(clang_build ${CMAKE_CURRENT_BINARY_DIR}/clang)
  set(clang_source ${PROJECT_SOURCE_DIR}/tests/fuzz/clang)
  # A sub-build folder configured from another source folder (each fuzz folder once had its own) is
  # refused by CMake: start that one anew.
  if(EXISTS ${clang_build}/CMakeCache.txt)
    file(STRINGS ${clang_build}/CMakeCache.txt home REGEX "^CMAKE_HOME_DIRECTORY:INTERNAL=")
    if(NOT home STREQUAL "CMAKE_HOME_DIRECTORY:INTERNAL=${clang_source}")
      file(REMOVE_RECURSE ${clang_build}/CMakeCache.txt ${clang_build}/CMakeFiles)
    endif()
  endif()
  get_filename_component(clang_library ${ARG_CLANG_LIBRARY} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  ExternalProject_Add(${ARG_PREFIX}_fuzz_clang
    SOURCE_DIR ${clang_source}
    BINARY_DIR ${clang_build}
    CMAKE_ARGS
      -DCMAKE_C_COMPILER=${VELMORA_CLANG}
      -DCMAKE_CXX_COMPILER=${VELMORA_CLANGXX}
      -DCMAKE_BUILD_TYPE=RelWithDebInfo
      -DVELMORA_SOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DVELMORA_FUZZ_PREFIX=${ARG_PREFIX}
      -DVELMORA_FUZZ_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}
      -DVELMORA_FUZZ_LIBRARY=${clang_library}
      ${ARG_CLANG_ARGS}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${clang_build}/fuzz_targets.txt)
  foreach(name ${names})
    string(TOLOWER ${name} lower)
    set(target ${ARG_PREFIX}_fuzz_${lower})
    _velmora_libfuzzer_args(${name} libfuzzer_args)
    add_test(NAME ${target}_libfuzzer COMMAND ${clang_build}/${target} ${libfuzzer_args})
    _velmora_fuzz_test_properties(${target}_libfuzzer "${ARG_ENVIRONMENT}")
  endforeach()
endfunction()
