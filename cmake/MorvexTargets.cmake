# Shared helpers for the project's targets.

set(MORVEX_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

function(morvex_target_defaults target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:C,CXX>:${MORVEX_WARNINGS}>
    $<$<AND:$<BOOL:${MORVEX_WERROR}>,$<COMPILE_LANGUAGE:C,CXX>>:-Werror>)
  if(MORVEX_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(MORVEX_TSAN)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
  if(MORVEX_FUZZ)
    # Coverage for libFuzzer everywhere; only the fuzz targets link its driver.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                           -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# morvex_add_library(<name> <sources...>): one static library per folder of the layout.
# Every library sees the source root as its include root ("runtime/bus/memory.h").
function(morvex_add_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  target_link_libraries(${name} PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
  morvex_target_defaults(${name})
  set_property(GLOBAL APPEND PROPERTY MORVEX_LIBRARIES ${name})
  # Shared runtime headers include the generated code identity; a clean build must make it first.
  add_dependencies(${name} morvex_codegen_identity)
endfunction()

# After every library folder: one interface target that links them all. The runtime's
# modules call each other in both directions, so the archives are linked as one group.
function(morvex_finish_libraries)
  get_property(libs GLOBAL PROPERTY MORVEX_LIBRARIES)
  add_library(morvex_runtime INTERFACE)
  if(libs)
    list(JOIN libs "," joined)
    target_link_libraries(morvex_runtime INTERFACE "$<LINK_GROUP:RESCAN,${joined}>")
    foreach(lib IN LISTS libs)
      target_include_directories(morvex_runtime INTERFACE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
  endif()
  target_include_directories(morvex_runtime INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  target_link_libraries(morvex_runtime INTERFACE Threads::Threads ${CMAKE_DL_LIBS})
endfunction()

# morvex_add_executable(<name> <sources...>): a program linked against the whole runtime.
function(morvex_add_executable name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE morvex_runtime)
  morvex_target_defaults(${name})
endfunction()

# Targets the unit-labelled tests run; the sanitizer build makes only these (morvex_unit_tests).
function(morvex_unit_test_needs)
  set_property(GLOBAL APPEND PROPERTY MORVEX_UNIT_TEST_TARGETS ${ARGN})
endfunction()

# morvex_add_unit_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>])
# Links the whole runtime unless LIBS names a narrower set.
function(morvex_add_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_LIBS)
    target_link_libraries(${name} PRIVATE ${T_LIBS})
  else()
    target_link_libraries(${name} PRIVATE morvex_runtime)
  endif()
  target_link_libraries(${name} PRIVATE morvex_test_main GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  add_dependencies(${name} morvex_codegen_identity)
  morvex_target_defaults(${name})
  morvex_unit_test_needs(${name})
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "unit;${T_LABELS}" ENVIRONMENT "TMPDIR=${MORVEX_TEST_TMPDIR}")
endfunction()
