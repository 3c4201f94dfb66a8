# The fuzz targets: each fuzz/<name>.cpp becomes fuzz_<name>, linked with
# libFuzzer's driver over the instrumented library. scripts/fuzz runs them.
add_library(zvfuzz_support STATIC ${CMAKE_SOURCE_DIR}/fuzz/fuzz_support.cpp)
target_compile_options(zvfuzz_support PRIVATE -fsanitize=fuzzer-no-link)
target_link_libraries(zvfuzz_support PUBLIC zvlib)
file(GLOB ZVFUZZ_TARGETS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
list(FILTER ZVFUZZ_TARGETS EXCLUDE REGEX ".*/fuzz_support\\.cpp$")
foreach(src ${ZVFUZZ_TARGETS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(fuzz_${name} ${src})
  target_link_libraries(fuzz_${name} PRIVATE zvfuzz_support zvsh_core zvlib)
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer-no-link)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endforeach()
