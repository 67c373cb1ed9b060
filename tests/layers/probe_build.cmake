# Builds the layer probes in BUILD_DIR: the downward one must build, the upward ones must fail to
# link, naming the function of the layer above (the renderer's, the shell's, the execution core's).
execute_process(COMMAND ${CMAKE_COMMAND} --build "${BUILD_DIR}" --target layer_probe_down
                RESULT_VARIABLE down_rc OUTPUT_VARIABLE down_out ERROR_VARIABLE down_out)
if(NOT down_rc EQUAL 0)
  message(FATAL_ERROR "the downward probe did not build:\n${down_out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${BUILD_DIR}" --target layer_probe_up
                RESULT_VARIABLE up_rc OUTPUT_VARIABLE up_out ERROR_VARIABLE up_out)
if(up_rc EQUAL 0)
  message(FATAL_ERROR "the upward probe linked: a runtime library reaches the renderer")
endif()
if(NOT up_out MATCHES "undefined reference to `gl_backend_get")
  message(FATAL_ERROR "the upward probe failed for another reason:\n${up_out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${BUILD_DIR}" --target layer_probe_frontend_up
                RESULT_VARIABLE fe_rc OUTPUT_VARIABLE fe_out ERROR_VARIABLE fe_out)
if(fe_rc EQUAL 0)
  message(FATAL_ERROR "the frontend's upward probe linked: the frontend reaches the shell")
endif()
if(NOT fe_out MATCHES "undefined reference to `brindle_port_environment")
  message(FATAL_ERROR "the frontend's upward probe failed for another reason:\n${fe_out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${BUILD_DIR}" --target layer_probe_bus_up
                RESULT_VARIABLE bus_rc OUTPUT_VARIABLE bus_out ERROR_VARIABLE bus_out)
if(bus_rc EQUAL 0)
  message(FATAL_ERROR "the bus's upward probe linked: the bus reaches the execution core")
endif()
if(NOT bus_out MATCHES "undefined reference to `psx_safe_point_reset")
  message(FATAL_ERROR "the bus's upward probe failed for another reason:\n${bus_out}")
endif()
message(STATUS "upward calls refused at link time, downward call linked")
