# Guest software: MIPS R3000A programs built with the Debian cross compiler, packed into PS-X EXE
# images, and disc images made from files. See guest/common/README.md for usage.

find_program(MORVEX_GUEST_CC mipsel-linux-gnu-gcc)
find_program(MORVEX_GUEST_OBJCOPY mipsel-linux-gnu-objcopy)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(MORVEX_GUEST_COMMON_DIR "${CMAKE_SOURCE_DIR}/guest/common")
set(MORVEX_GUEST_CFLAGS
  -march=r3000 -mabi=32 -mfp32 -msoft-float -mno-abicalls -fno-pic -G0
  -ffreestanding -nostdlib -static -no-pie
  -O2 -g -Wall -Wextra -fno-stack-protector -fno-asynchronous-unwind-tables)
set(MORVEX_GUEST_LDFLAGS -Wl,--build-id=none)
set(MORVEX_GUEST_PACKER "${CMAKE_SOURCE_DIR}/tools/mkpsxexe.py")
set(MORVEX_DISC_BUILDER "${CMAKE_SOURCE_DIR}/tools/mkdisc.py")

# morvex_guest_program(NAME <name> SOURCES <files...> [TEXT_ADDR <addr>] [LINKER_SCRIPT <file>]
#                      [INCLUDE_DIRS <dirs...>] [DEFINES <defs...>] [CFLAGS <flags...>]
#                      [NO_COMMON] [NO_EXE] [RAW_BINARY])
# Compiles C and assembly (.c, .S, .s) for the guest, links <name>.elf with crt0.S, the guest
# library and the linker script (text at 0x80010000 unless TEXT_ADDR is given), and packs
# <name>.exe. NO_COMMON leaves out crt0 and the library, NO_EXE the packing (both for the BIOS,
# which lives in ROM); RAW_BINARY also writes the loadable bytes as <name>.bin (objcopy -O binary).
# The custom target <name> is built by default; its properties GUEST_ELF, GUEST_EXE and GUEST_BIN
# hold the output paths, also set as the variables <name>_ELF, <name>_EXE and <name>_BIN in the
# caller's scope.
function(morvex_guest_program)
  cmake_parse_arguments(G "NO_COMMON;NO_EXE;RAW_BINARY" "NAME;TEXT_ADDR;LINKER_SCRIPT" "SOURCES;INCLUDE_DIRS;DEFINES;CFLAGS" ${ARGN})
  if(NOT G_NAME OR NOT G_SOURCES)
    message(FATAL_ERROR "morvex_guest_program needs NAME and SOURCES")
  endif()
  if(NOT MORVEX_GUEST_CC)
    message(FATAL_ERROR "mipsel-linux-gnu-gcc not found; run scripts/setup")
  endif()
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${G_NAME}")
  set(elf "${out_dir}/${G_NAME}.elf")
  set(exe "${out_dir}/${G_NAME}.exe")
  set(bin "${out_dir}/${G_NAME}.bin")
  set(script "${MORVEX_GUEST_COMMON_DIR}/link.ld")
  if(G_LINKER_SCRIPT)
    get_filename_component(script "${G_LINKER_SCRIPT}" ABSOLUTE)
  endif()

  set(sources ${G_SOURCES})
  if(NOT G_NO_COMMON)
    list(PREPEND sources "${MORVEX_GUEST_COMMON_DIR}/crt0.S" "${MORVEX_GUEST_COMMON_DIR}/guest_lib.c")
  endif()
  set(flags ${MORVEX_GUEST_CFLAGS} ${G_CFLAGS} -I${MORVEX_GUEST_COMMON_DIR})
  foreach(dir IN LISTS G_INCLUDE_DIRS)
    get_filename_component(dir "${dir}" ABSOLUTE)
    list(APPEND flags -I${dir})
  endforeach()
  foreach(def IN LISTS G_DEFINES)
    list(APPEND flags -D${def})
  endforeach()

  set(objects)
  foreach(src IN LISTS sources)
    get_filename_component(src "${src}" ABSOLUTE)
    get_filename_component(stem "${src}" NAME)
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${src}")
    string(MAKE_C_IDENTIFIER "${rel}" obj_name)
    set(obj "${out_dir}/obj/${obj_name}.o")
    add_custom_command(
      OUTPUT "${obj}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}/obj"
      COMMAND ${MORVEX_GUEST_CC} ${flags} -MD -MF "${obj}.d" -c "${src}" -o "${obj}"
      DEPENDS "${src}"
      DEPFILE "${obj}.d"
      COMMENT "Guest compile ${stem}"
      VERBATIM COMMAND_EXPAND_LISTS)
    list(APPEND objects "${obj}")
  endforeach()

  set(link_flags ${MORVEX_GUEST_LDFLAGS} -T "${script}")
  if(G_TEXT_ADDR)
    list(APPEND link_flags "-Wl,--defsym,__text_start=${G_TEXT_ADDR}")
  endif()
  add_custom_command(
    OUTPUT "${elf}"
    COMMAND ${MORVEX_GUEST_CC} ${MORVEX_GUEST_CFLAGS} ${G_CFLAGS} ${link_flags} ${objects} -o "${elf}"
    DEPENDS ${objects} "${script}"
    COMMENT "Guest link ${G_NAME}.elf"
    VERBATIM COMMAND_EXPAND_LISTS)
  set(products "${elf}")
  if(NOT G_NO_EXE)
    add_custom_command(
      OUTPUT "${exe}"
      COMMAND ${Python3_EXECUTABLE} "${MORVEX_GUEST_PACKER}" "${elf}" "${exe}"
      DEPENDS "${elf}" "${MORVEX_GUEST_PACKER}"
      COMMENT "Guest pack ${G_NAME}.exe"
      VERBATIM)
    list(APPEND products "${exe}")
  endif()
  if(G_RAW_BINARY)
    add_custom_command(
      OUTPUT "${bin}"
      COMMAND ${MORVEX_GUEST_OBJCOPY} -O binary "${elf}" "${bin}"
      DEPENDS "${elf}"
      COMMENT "Guest raw image ${G_NAME}.bin"
      VERBATIM)
    list(APPEND products "${bin}")
  endif()
  add_custom_target(${G_NAME} ALL DEPENDS ${products})
  set_target_properties(${G_NAME} PROPERTIES GUEST_ELF "${elf}" GUEST_EXE "${exe}" GUEST_BIN "${bin}")
  set(${G_NAME}_BIN "${bin}" PARENT_SCOPE)
  set(${G_NAME}_ELF "${elf}" PARENT_SCOPE)
  set(${G_NAME}_EXE "${exe}" PARENT_SCOPE)
endfunction()

# morvex_guest_disc(NAME <name> [FILES <DEST=SRC>...] [XA <DEST=SRC>...] [BOOT <DEST>] [LABEL <label>]
#                   [AUDIO <pcm files...>] [DEPENDS <targets or files...>] [CHD] [KEEP_ISO])
# Lays the files into an ISO9660 image and writes <name>.bin/.cue (2,352-byte Mode 2 sectors),
# XA files (tools/mkxa.py) as Form 2 sectors, one <name>_NN.bin per CD-DA track, and <name>.chd with CHD. BOOT writes a SYSTEM.CNF that boots
# that file. Target <name> (built by default) has the properties DISC_CUE, DISC_BIN, DISC_CHD and
# DISC_ISO; the variables <name>_CUE, <name>_BIN, <name>_CHD and <name>_ISO are set likewise.
function(morvex_guest_disc)
  cmake_parse_arguments(D "CHD;KEEP_ISO" "NAME;BOOT;LABEL" "FILES;XA;AUDIO;DEPENDS" ${ARGN})
  if(NOT D_NAME)
    message(FATAL_ERROR "morvex_guest_disc needs NAME")
  endif()
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${D_NAME}")
  set(base "${out_dir}/${D_NAME}")
  set(args --out "${base}")
  set(deps "${MORVEX_DISC_BUILDER}" ${D_DEPENDS})
  set(outputs "${base}.bin" "${base}.cue")
  foreach(kind FILES XA)
    string(TOLOWER "--${kind}" option)
    string(REGEX REPLACE "s$" "" option "${option}")
    foreach(f IN LISTS D_${kind})
      string(FIND "${f}" "=" eq)
      if(eq LESS 1)
        message(FATAL_ERROR "morvex_guest_disc ${kind} entries are DEST=SRC, got '${f}'")
      endif()
      math(EXPR src_at "${eq} + 1")
      string(SUBSTRING "${f}" ${src_at} -1 src)
      list(APPEND args ${option} "${f}")
      list(APPEND deps "${src}")
    endforeach()
  endforeach()
  if(D_BOOT)
    list(APPEND args --boot "${D_BOOT}")
  endif()
  if(D_LABEL)
    list(APPEND args --label "${D_LABEL}")
  endif()
  set(track 2)
  foreach(pcm IN LISTS D_AUDIO)
    get_filename_component(pcm "${pcm}" ABSOLUTE)
    list(APPEND args --audio "${pcm}")
    list(APPEND deps "${pcm}")
    if(track LESS 10)
      list(APPEND outputs "${base}_0${track}.bin")
    else()
      list(APPEND outputs "${base}_${track}.bin")
    endif()
    math(EXPR track "${track} + 1")
  endforeach()
  if(D_CHD)
    list(APPEND args --chd)
    list(APPEND outputs "${base}.chd")
  endif()
  if(D_KEEP_ISO)
    list(APPEND args --keep-iso)
    list(APPEND outputs "${base}.iso")
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} "${MORVEX_DISC_BUILDER}" ${args}
    DEPENDS ${deps}
    COMMENT "Disc image ${D_NAME}"
    VERBATIM)
  add_custom_target(${D_NAME} ALL DEPENDS ${outputs})
  set_target_properties(${D_NAME} PROPERTIES
    DISC_CUE "${base}.cue" DISC_BIN "${base}.bin" DISC_CHD "${base}.chd" DISC_ISO "${base}.iso")
  foreach(kind CUE BIN CHD ISO)
    string(TOLOWER "${kind}" ext)
    set(${D_NAME}_${kind} "${base}.${ext}" PARENT_SCOPE)
  endforeach()
endfunction()
