# What the SOAP fuzz targets link in the Clang sub-build (tests/fuzz/clang): the value runtime and the
# message classes, not the binding.
set(CMAKE_AUTOMOC ON)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)

file(GLOB runtime_sources CONFIGURE_DEPENDS ${VELMORA_SOURCE_DIR}/soap/*.cpp)
file(GLOB message_sources CONFIGURE_DEPENDS ${VELMORA_SOURCE_DIR}/soap/messages/*.cpp)
add_library(fuzz_library STATIC ${runtime_sources} ${message_sources})
target_include_directories(fuzz_library PUBLIC ${VELMORA_SOURCE_DIR}/soap ${VELMORA_SOURCE_DIR}/soap/messages)
target_link_libraries(fuzz_library PUBLIC Qt6::Core Qt6::Network PkgConfig::LIBXML2)
target_compile_definitions(fuzz_library PRIVATE
  VELMORA_SERVICE_NAMESPACE_URI="${VELMORA_SERVICE_NAMESPACE_URI}")
