# What the platform fuzz targets link in the Clang sub-build (tests/fuzz/clang): the vCard codec, the
# calendar store and the property-list reader, with what they need of the platform.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core)
pkg_check_modules(LIBICAL REQUIRED IMPORTED_TARGET libical)
pkg_check_modules(LIBPLIST REQUIRED IMPORTED_TARGET libplist-2.0)

set(platform ${VELMORA_SOURCE_DIR}/platform)
add_library(fuzz_library STATIC
  ${platform}/AppPaths.cpp ${platform}/Clock.cpp ${platform}/Error.cpp ${platform}/EventStore.cpp
  ${platform}/Log.cpp ${platform}/PropertyList.cpp ${platform}/PropertyListGuard.cpp ${platform}/VCard.cpp
  ${platform}/VdirFiles.cpp)
target_include_directories(fuzz_library PUBLIC ${platform})
target_link_libraries(fuzz_library PUBLIC Qt6::Core PkgConfig::LIBICAL PkgConfig::LIBPLIST)
