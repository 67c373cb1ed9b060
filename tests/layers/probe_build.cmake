# Builds the layer probes in BUILD_DIR: the downward one must build, the upward ones must fail to
# link, naming the function of the layer above (the renderer's, the shell's, the execution core's,
# the GPU's, the BIOS registry's, the DMA controller's, the overlay loader's).
execute_process(COMMAND ${CMAKE_COMMAND} --build "${BUILD_DIR}" --target layer_probe_down
                RESULT_VARIABLE down_rc OUTPUT_VARIABLE down_out ERROR_VARIABLE down_out)
if(NOT down_rc EQUAL 0)
  message(FATAL_ERROR "the downward probe did not build:\n${down_out}")
endif()

# The probe `target` must fail to link on `function` of the layer above; `what` says what a link
# would mean.
function(expect_refused target function what)
  execute_process(COMMAND ${CMAKE_COMMAND} --build "${BUILD_DIR}" --target ${target}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    message(FATAL_ERROR "${target} linked: ${what}")
  endif()
  if(NOT out MATCHES "undefined reference to `${function}")
    message(FATAL_ERROR "${target} failed for another reason:\n${out}")
  endif()
endfunction()

expect_refused(layer_probe_up gl_backend_get "a runtime library reaches the renderer")
expect_refused(layer_probe_frontend_up brindle_port_environment "the frontend reaches the shell")
expect_refused(layer_probe_bus_up psx_safe_point_reset "the bus reaches the execution core")
expect_refused(layer_probe_gte_up gpu_ws_present_native_43 "the GTE reaches the GPU")
expect_refused(layer_probe_core_up psx_bios_find "the execution core reaches the BIOS registry")
expect_refused(layer_probe_core_devices_up dma_cycles_to_deliverable_irq "the execution core reaches the DMA controller")
expect_refused(layer_probe_core_overlay_up overlay_loader_is_candidate "the execution core reaches the overlay loader")
message(STATUS "upward calls refused at link time, downward call linked")
