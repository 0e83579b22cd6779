# Build speed settings that change no behaviour of what is built.
#
# - ccache, when installed, in front of the compilers (a launcher given on the command line wins). It is
#   told to accept precompiled headers, which it otherwise refuses to cache.
# - lld, when the compiler can use it, in place of the default linker: the test programs link the same
#   large static libraries over and over, and the default linker spends minutes on it.
# - velmora_precompile(<target> <set>) gives a target the precompiled headers of one of the sets below.
#   Every target of a set shares one precompiled header (built once, in a target of its own), so that
#   the Qt and GoogleTest headers are parsed once per set instead of once per source file.
find_program(VELMORA_CCACHE ccache)
if(VELMORA_CCACHE)
  foreach(lang C CXX)
    if(NOT CMAKE_${lang}_COMPILER_LAUNCHER)
      set(CMAKE_${lang}_COMPILER_LAUNCHER
          ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime ${VELMORA_CCACHE})
    endif()
  endforeach()
endif()

include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VELMORA_LINKER_LLD)
if(VELMORA_LINKER_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# The files of one library or program include the same headers and instantiate the same templates;
# compiled together in batches, they are parsed and instantiated once per batch. A file that keeps a
# file-local name another file of its target also uses is marked SKIP_UNITY_BUILD_INCLUSION beside
# its target.
option(VELMORA_UNITY_BUILD "Compile the files of each library and program in batches" ON)
set(CMAKE_UNITY_BUILD ${VELMORA_UNITY_BUILD})

# Extra compile flags for the test programs' own files (not the libraries they test), e.g. -O0: the
# test build compiles them once to run them once, and their optimisation costs more than it saves.
set(VELMORA_TEST_PROGRAM_FLAGS "" CACHE STRING "Extra compile flags for the test programs' own files")

option(VELMORA_PRECOMPILED_HEADERS "Parse the Qt and GoogleTest headers once per set of targets" ON)

# The sets. "core": Qt Core and Network and the standard library, for every library; "widgets": core
# and Qt Widgets, for the libraries that draw; "test": core, GoogleTest and GoogleMock, for the test
# programs. Only headers the targets of a set include anyway belong here: a header in a set is seen by
# every source file of its targets.
set(VELMORA_PCH_core
    <algorithm> <functional> <memory> <optional> <string> <utility> <vector>
    <QByteArray> <QCoreApplication> <QDateTime> <QDebug> <QDir> <QFile> <QFileInfo> <QHash>
    <QJsonArray> <QJsonDocument> <QJsonObject> <QList> <QLoggingCategory> <QMap> <QMutex>
    <QMutexLocker> <QNetworkAccessManager> <QNetworkReply> <QNetworkRequest> <QObject> <QPointer>
    <QSet> <QString> <QStringList> <QThread> <QTimer> <QUrl> <QUrlQuery> <QUuid> <QVariant>
    <QVariantMap>)
set(VELMORA_PCH_widgets ${VELMORA_PCH_core}
    <QApplication> <QCheckBox> <QDialog> <QHBoxLayout> <QLabel> <QLineEdit> <QPainter> <QPushButton>
    <QVBoxLayout> <QWidget>)
set(VELMORA_PCH_test ${VELMORA_PCH_core} <QTemporaryDir> <gtest/gtest.h> <gmock/gmock.h>)

# The target that builds the precompiled header of <set>, made on first use. It is compiled with the
# project's flags like the targets that reuse it: a library for the library sets, a program for the
# test set (programs and libraries differ in position-independence flags, which a precompiled header
# must match).
function(_velmora_pch_carrier set)
  set(carrier velmora_pch_${set})
  if(TARGET ${carrier})
    return()
  endif()
  set(source ${PROJECT_BINARY_DIR}/pch/${set}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Builds the precompiled headers of the set \"${set}\".\nint main() { return 0; }\n")
  endif()
  if(set STREQUAL "test")
    add_executable(${carrier} ${source})
    target_link_libraries(${carrier} PRIVATE Qt6::Core GTest::gtest GTest::gmock)
    target_compile_options(${carrier} PRIVATE ${VELMORA_TEST_PROGRAM_FLAGS})
  else()
    add_library(${carrier} OBJECT ${source})
    target_link_libraries(${carrier} PRIVATE Qt6::Core)
    if(set STREQUAL "widgets")
      target_link_libraries(${carrier} PRIVATE Qt6::Widgets)
    endif()
  endif()
  # Qt Network's headers without its QT_NETWORK_LIB: a precompiled header is refused by a target that
  # lacks a macro it was built with, and not every target links Qt Network.
  target_include_directories(${carrier} SYSTEM PRIVATE $<TARGET_PROPERTY:Qt6::Network,INTERFACE_INCLUDE_DIRECTORIES>)
  set_target_properties(${carrier} PROPERTIES AUTOMOC OFF)
  target_precompile_headers(${carrier} PRIVATE ${VELMORA_PCH_${set}})
endfunction()

# velmora_precompile(<target> <set> [OWN]): OWN builds the set's precompiled header for <target>
# alone, for a target whose compile flags differ from the set's (GCC takes a precompiled header only
# when every macro it depends on is defined alike, -pthread's _REENTRANT included).
function(velmora_precompile target set)
  cmake_parse_arguments(ARG "OWN" "" "" ${ARGN})
  if(NOT VELMORA_PRECOMPILED_HEADERS)
    return()
  endif()
  if(NOT DEFINED VELMORA_PCH_${set})
    message(FATAL_ERROR "velmora_precompile: no header set \"${set}\"")
  endif()
  if(ARG_OWN)
    target_precompile_headers(${target} PRIVATE ${VELMORA_PCH_${set}})
    return()
  endif()
  _velmora_pch_carrier(${set})
  target_precompile_headers(${target} REUSE_FROM velmora_pch_${set})
endfunction()
