# velmora_add_test(<name> SOURCES <files...> [LIBS <targets...>] [ENVIRONMENT <VAR=value...>] [NO_MAIN])
# Builds one GoogleTest executable and registers it with CTest. Unless NO_MAIN is given, the shared
# test main (a QCoreApplication around RUN_ALL_TESTS) is linked in.
include(GoogleTest)
find_package(GTest REQUIRED)

function(velmora_add_test name)
  cmake_parse_arguments(ARG "NO_MAIN" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} velmora_testsupport GTest::gtest GTest::gmock)
  if(NOT ARG_NO_MAIN)
    target_link_libraries(${name} PRIVATE velmora_test_main)
  endif()
  velmora_precompile(${name} test)
  # Most test programs declare no QObject of their own: moc has nothing to do for them, and its scan
  # and its generated file are one more step per program.
  set(needs_moc OFF)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(path "${source}" ABSOLUTE)
    get_filename_component(stem "${path}" NAME_WLE)
    get_filename_component(folder "${path}" DIRECTORY)
    # moc also reads the header beside a source file.
    foreach(candidate IN ITEMS "${path}" "${folder}/${stem}.h")
      if(EXISTS "${candidate}")
        file(STRINGS "${candidate}" meta REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|#include \".*\\.moc\"|#include \"moc_")
        if(meta)
          set(needs_moc ON)
        endif()
      endif()
    endforeach()
  endforeach()
  if(NOT needs_moc)
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  endif()
  # The test program's own code is compiled as the precompiled test headers are (see
  # VELMORA_TEST_PROGRAM_FLAGS).
  target_compile_options(${name} PRIVATE ${VELMORA_TEST_PROGRAM_FLAGS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  if(ARG_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()
