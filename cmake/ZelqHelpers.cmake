# Shared build helpers: warnings, one library per subsystem folder, tests with labels,
# fuzz targets whose corpora replay as ordinary tests, and staging into the program folder.

set(ZELQ_WARNINGS -Wall -Wextra)
if(ZELQ_WERROR)
  list(APPEND ZELQ_WARNINGS -Werror)
endif()

# zelq_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library for one subsystem folder; headers are included as "folder/file.h".
function(zelq_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT A_SOURCES)
    # A subsystem folder that so far has headers only still gives a library to link.
    set(A_SOURCES ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${A_SOURCES} "// headers only so far\n")
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${ZELQ_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# zelq_program(NAME SOURCES ... [DEPS ...]): an executable staged in the program folder.
function(zelq_program name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${ZELQ_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
endfunction()

# zelq_test(NAME LABEL label SOURCES ... [DEPS ...] [TIMEOUT s] [SERIAL])
# One GoogleTest executable; every test case becomes a CTest test with the label.
# Labels: unit (pure), net (loopback + opsim), ui (offscreen widgets), engine (libmpv), e2e.
function(zelq_test name)
  cmake_parse_arguments(A "SERIAL" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT A_LABEL)
    message(FATAL_ERROR "zelq_test(${name}) needs a LABEL")
  endif()
  if(NOT A_SOURCES)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-bin)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${ZELQ_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} zelq_build_config GTest::gtest GTest::gmock GTest::gtest_main)
  # Every test (and the discovery run) starts through `cmake -E env`: a list-valued ENVIRONMENT
  # property does not survive gtest_discover_tests, which splits it into property names.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "${CMAKE_COMMAND};-E;env;QT_QPA_PLATFORM=offscreen;ZELQ_AUDIO=null;QTWEBENGINE_DISABLE_SANDBOX=1")
  set(props LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT})
  if(A_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# zelq_fuzz_target(NAME SOURCES ... DEPS ...)
# In the fuzz preset: a libFuzzer binary. Elsewhere: the same entry point linked with a replay
# driver that feeds every file of fuzz/corpus/NAME and fuzz/crashes/NAME, run as a unit test.
function(zelq_fuzz_target name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-bin)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${ZELQ_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  if(ZELQ_BUILD_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    if(ZELQ_BUILD_TESTS)
      add_test(NAME fuzz_replay.${name}
               COMMAND ${name} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name} ${PROJECT_SOURCE_DIR}/fuzz/crashes/${name})
      set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS unit TIMEOUT 300)
    endif()
  endif()
endfunction()

# zelq_stage_directory(SRC DST): copy a source folder into the program folder on every build.
function(zelq_stage_directory src dst)
  string(MAKE_C_IDENTIFIER "stage_${dst}" target)
  add_custom_target(${target} ALL
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/${src} ${ZELQ_PROGRAM_DIR}/${dst}
    COMMENT "Staging ${src} into the program folder")
endfunction()

# zelq_bench(NAME SOURCES ... [DEPS ...]): a benchmark program; ./run bench runs every one.
function(zelq_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-bin)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/bench)
  target_compile_options(${name} PRIVATE ${ZELQ_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} zelq_build_config)
endfunction()
