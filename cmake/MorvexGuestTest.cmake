# morvex_guest_test: a guest program run by psx-run as one CTest test.
#
#   morvex_guest_test(NAME <test>
#     SOURCES <files...> [RAM_KERNEL] [TEXT_ADDR <addr>] [DEFINES ...] [CFLAGS ...] [INCLUDE_DIRS ...]
#     | EXE <path> [DEPENDS <targets...>]
#     [EXPECT_EXIT <code>]          # default 0 (PASS)
#     [EXPECT_OUTPUT <regex>]       # must match psx-run's standard output and error
#     [EXPECT_CRASH <regex>]        # must match the "psx_crash.txt" a trap leaves (run in its own folder)
#     [MAX_CYCLES <n>] [ENV VAR=value...] [LABELS <labels...>] [DUMP_JSON <path>]
#     [ARGS <more psx-run arguments...>])   # e.g. ARGS --disc <cue>
#
# With SOURCES the program is built as guest target <test>_prog (variable <test>_EXE).
# RAM_KERNEL adds the small RAM kernel of tests/guest/kernel (interrupt and exception callbacks).
# The test passes when psx-run exits with EXPECT_EXIT (0 PASS, 1 FAIL or fatal stop, 3 no
# verdict) and the output matches EXPECT_OUTPUT. Every test carries the label "guest".
# Paths are spelled from the source root: the function is called from other directories.
set(MORVEX_GUEST_TEST_SCRIPT "${CMAKE_SOURCE_DIR}/cmake/psx_run_expect.cmake" CACHE INTERNAL "")
set(MORVEX_GUEST_KERNEL_DIR "${CMAKE_SOURCE_DIR}/tests/guest/kernel" CACHE INTERNAL "")

function(morvex_guest_test)
  cmake_parse_arguments(T "RAM_KERNEL" "NAME;EXE;TEXT_ADDR;EXPECT_EXIT;EXPECT_OUTPUT;EXPECT_CRASH;MAX_CYCLES;DUMP_JSON"
                        "SOURCES;DEPENDS;DEFINES;CFLAGS;INCLUDE_DIRS;ENV;LABELS;ARGS" ${ARGN})
  if(NOT T_NAME)
    message(FATAL_ERROR "morvex_guest_test: NAME is required")
  endif()
  set(exe "${T_EXE}")
  if(T_SOURCES)
    set(srcs ${T_SOURCES})
    set(incs ${T_INCLUDE_DIRS})
    if(T_RAM_KERNEL)
      list(APPEND srcs "${MORVEX_GUEST_KERNEL_DIR}/ram_kernel.S" "${MORVEX_GUEST_KERNEL_DIR}/ram_kernel.c")
      list(APPEND incs "${MORVEX_GUEST_KERNEL_DIR}")
    endif()
    set(extra)
    if(T_TEXT_ADDR)
      list(APPEND extra TEXT_ADDR ${T_TEXT_ADDR})
    endif()
    morvex_guest_program(NAME ${T_NAME}_prog SOURCES ${srcs} INCLUDE_DIRS ${incs}
                         DEFINES ${T_DEFINES} CFLAGS ${T_CFLAGS} ${extra})
    set(exe "${${T_NAME}_prog_EXE}")
    set(${T_NAME}_EXE "${exe}" PARENT_SCOPE)
    list(APPEND T_DEPENDS ${T_NAME}_prog)
  endif()
  if(NOT exe)
    message(FATAL_ERROR "morvex_guest_test(${T_NAME}): give SOURCES or EXE")
  endif()
  if(NOT DEFINED T_EXPECT_EXIT)
    set(T_EXPECT_EXIT 0)
  endif()
  set(args --exe "${exe}")
  if(T_MAX_CYCLES)
    list(APPEND args --max-cycles ${T_MAX_CYCLES})
  endif()
  if(T_DUMP_JSON)
    list(APPEND args --dump-json "${T_DUMP_JSON}")
  endif()
  list(APPEND args ${T_ARGS})
  list(JOIN args ";" joined)
  # Each test runs in its own folder: crash files and dumps do not collide.
  set(workdir "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}.run")
  file(MAKE_DIRECTORY "${workdir}")
  add_test(NAME ${T_NAME}
    COMMAND ${CMAKE_COMMAND} "-DPSX_RUN=$<TARGET_FILE:psx-run>" "-DARGS=${joined}"
            "-DEXPECT_EXIT=${T_EXPECT_EXIT}" "-DEXPECT_OUTPUT=${T_EXPECT_OUTPUT}"
            "-DEXPECT_CRASH=${T_EXPECT_CRASH}" -P "${MORVEX_GUEST_TEST_SCRIPT}"
    WORKING_DIRECTORY "${workdir}")
  set_tests_properties(${T_NAME} PROPERTIES LABELS "guest;${T_LABELS}" TIMEOUT 120)
  if(T_ENV)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()
