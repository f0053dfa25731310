# Project-wide compile options and the helper that registers a test binary.

add_library(vz_options INTERFACE)
target_compile_options(vz_options INTERFACE -Wall -Wextra)
target_compile_definitions(vz_options INTERFACE BOOST_ASIO_NO_DEPRECATED)

# Fuzzing builds instrument every library for coverage and AddressSanitizer;
# the fuzz targets themselves link libFuzzer (fuzz/CMakeLists.txt).
if(VZ_FUZZ)
  target_compile_options(vz_options INTERFACE -fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
  target_link_options(vz_options INTERFACE -fsanitize=address)
endif()

if(VZ_SANITIZE)
  set(_vz_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_compile_options(vz_options INTERFACE ${_vz_san})
  target_link_options(vz_options INTERFACE ${_vz_san})
endif()

# vz_add_test(NAME name SOURCES a.cpp b.cpp LIBS lib1 lib2 [PROPERTIES ...])
# Builds one GoogleTest binary and registers every test in it with CTest.
function(vz_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock vz_options)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()
