# Runs psx-run and checks its exit status and output (used by morvex_guest_test).
# -DPSX_RUN=<driver> -DARGS=<;-list> -DEXPECT_EXIT=<n> [-DEXPECT_OUTPUT=<regex>]
if(NOT PSX_RUN OR NOT DEFINED EXPECT_EXIT)
  message(FATAL_ERROR "psx_run_expect: PSX_RUN and EXPECT_EXIT are required")
endif()
execute_process(COMMAND "${PSX_RUN}" ${ARGS}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(err)
  message("${err}")
endif()
if(NOT "${rc}" STREQUAL "${EXPECT_EXIT}")
  message(FATAL_ERROR "psx-run exited with ${rc}, expected ${EXPECT_EXIT}")
endif()
if(EXPECT_OUTPUT AND NOT "${out}${err}" MATCHES "${EXPECT_OUTPUT}")
  message(FATAL_ERROR "psx-run output does not match: ${EXPECT_OUTPUT}")
endif()
