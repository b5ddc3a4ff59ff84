# Warnings, sanitizers and the helpers that make the project's targets.

add_library(br_options INTERFACE)
target_include_directories(br_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(br_options INTERFACE -Wall -Wextra)
target_compile_definitions(br_options INTERFACE QT_NO_KEYWORDS)

if(BR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(BR_FUZZ)
  # Instrument everything for coverage; only the fuzz targets get a main.
  # Undefined behaviour ends the run like a crash, so that its input is kept.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# br_library(NAME SOURCES... [LIBS libs...]): a static library of the project.
function(br_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC br_options ${ARG_LIBS})
endfunction()

# br_gtest(NAME SOURCES... [LIBS libs...] [LABELS labels...]): a GoogleTest
# program whose cases are registered with CTest one by one.
function(br_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT BR_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE br_options ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    BR_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    BR_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}")
endfunction()

# br_fuzzer(NAME SOURCES... [LIBS libs...]): a target over LLVMFuzzerTestOneInput.
# BR_FUZZ builds make it a libFuzzer program; ordinary test builds make it a
# replay program that CTest runs over the stored corpus tests/fuzz/corpus/NAME,
# so every input that once crashed a parser stays a regression test.
function(br_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(corpus ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
  if(BR_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE br_options ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY BR_FUZZERS ${name})
  elseif(BR_TESTS)
    add_executable(${name}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/ReplayMain.cpp)
    target_link_libraries(${name}_replay PRIVATE br_options ${ARG_LIBS})
    add_test(NAME ${name}_corpus COMMAND ${name}_replay ${corpus})
    set_tests_properties(${name}_corpus PROPERTIES LABELS unit)
  endif()
endfunction()

# br_benchmark(NAME SOURCES... [LIBS libs...]): a Google Benchmark program.
function(br_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE br_options ${ARG_LIBS} benchmark::benchmark)
endfunction()

# br_subsystem(NAME [EXCLUDE regex] [LIBS libs...]): the static library of one
# subsystem, made of every .cpp below the calling folder (programs under app/
# excepted). A folder without sources yet gives an interface library, so
# that the layers above still link.
function(br_subsystem name)
  cmake_parse_arguments(ARG "" "EXCLUDE" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/app/")
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC br_options ${ARG_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE br_options ${ARG_LIBS})
  endif()
endfunction()

# br_program(NAME FOLDER [LIBS libs...]): a program made of the .cpp files of
# FOLDER, linked with tcmalloc where the build has it.
function(br_program name folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.qrc)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE br_options ${ARG_LIBS})
  if(TARGET PkgConfig::TCMALLOC)
    target_link_libraries(${name} PRIVATE PkgConfig::TCMALLOC)
  endif()
endfunction()
