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

# The layers of the program, bottom up (docs/architecture.md). A library links every library
# of the layers below its own, and nothing above: a call up the layers fails to link, and so
# does a call between two libraries of one layer. Each runtime library is a layer of its own; a
# call that must go up goes through a table the lower library declares. A library that is in no
# layer stops the configuration.
set(MORVEX_LAYERS
  "morvex_platform"
  "morvex_runtime_gpu_thread"
  "morvex_runtime_switches"
  "morvex_runtime_links"
  "morvex_runtime_bus"
  "morvex_runtime_spu"
  "morvex_runtime_cdrom"
  "morvex_runtime_gte"
  "morvex_runtime_gpu"
  "morvex_runtime_exec"
  "morvex_runtime_overlay"
  "morvex_runtime_devices"
  "morvex_runtime_bios"
  "morvex_runtime_audio"
  "morvex_runtime_machine"
  "morvex_config"
  "morvex_content"
  "morvex_render_vk morvex_render_effects"
  "morvex_render_gl"
  "morvex_mods"
  "morvex_savestate"
  "morvex_diag")

# After every library folder: each library linked to the layers below it, then one interface
# target, morvex_all_layers, that links them all.
function(morvex_finish_libraries)
  get_property(libs GLOBAL PROPERTY MORVEX_LIBRARIES)
  set(placed "")
  set(below "")
  foreach(layer IN LISTS MORVEX_LAYERS)
    string(REPLACE " " ";" members "${layer}")
    set(present "")
    foreach(m IN LISTS members)
      if(m IN_LIST libs)
        list(APPEND present ${m})
      endif()
    endforeach()
    foreach(m IN LISTS present)
      if(below)
        target_link_libraries(${m} PUBLIC ${below})
      endif()
      set_property(TARGET ${m} PROPERTY MORVEX_LAYER_DEPS "${below}")
    endforeach()
    list(APPEND below ${present})
    list(APPEND placed ${present})
  endforeach()
  foreach(lib IN LISTS libs)
    if(NOT lib IN_LIST placed)
      message(FATAL_ERROR "library ${lib} is in no layer of MORVEX_LAYERS (cmake/MorvexTargets.cmake)")
    endif()
  endforeach()
  add_library(morvex_all_layers INTERFACE)
  target_link_libraries(morvex_all_layers INTERFACE ${placed})
  # Every program of the whole runtime starts with the machine's rooms wired into the bus. Only
  # a program takes the object: a library that links the layers (the frontend, the shell, a
  # test's support library) leaves it to the program that links the library.
  target_sources(morvex_all_layers INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:$<TARGET_OBJECTS:morvex_runtime_machine_wired>>)
  target_include_directories(morvex_all_layers INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  target_link_libraries(morvex_all_layers INTERFACE Threads::Threads ${CMAKE_DL_LIBS})
  set_property(GLOBAL PROPERTY MORVEX_PLACED_LIBRARIES "${placed}")
endfunction()

# morvex_layer_checks(): one small program per library that links the whole library and only
# what its layer may link; it fails to build when the library calls up the layers.
function(morvex_layer_checks)
  get_property(libs GLOBAL PROPERTY MORVEX_PLACED_LIBRARIES)
  add_custom_target(morvex_layer_checks)
  foreach(lib IN LISTS libs ITEMS ${ARGN})
    get_target_property(deps ${lib} MORVEX_LAYER_DEPS)
    if(NOT deps)
      set(deps "")
    endif()
    set(check layer_check_${lib})
    add_executable(${check} "${CMAKE_SOURCE_DIR}/cmake/layer_check_main.cpp")
    # The library's objects all load first; its own layer and those below resolve them.
    target_link_options(${check} PRIVATE "LINKER:--whole-archive" "$<TARGET_FILE:${lib}>" "LINKER:--no-whole-archive")
    target_link_libraries(${check} PRIVATE ${lib} ${deps})
    morvex_target_defaults(${check})
    add_dependencies(morvex_layer_checks ${check})
  endforeach()
endfunction()

# morvex_add_executable(<name> <sources...>): a program linked against the whole runtime.
function(morvex_add_executable name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE morvex_all_layers)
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
    target_link_libraries(${name} PRIVATE morvex_all_layers)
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
