# Cross-compiled programs for the core's tests and benchmark: freestanding Cortex-M0
# images linked to run from flash with the stack in RAM (fixture.ld), and one linked
# for a local RAM the chip does not have (old_map.ld). Built into
# ${CMAKE_BINARY_DIR}/core_fixtures; the tests and the benchmark find them through
# BUILD_DIR.
find_program(CORE_FIXTURE_CC arm-none-eabi-gcc)
if(CORE_FIXTURE_CC)
  set(CORE_FIXTURE_SRC ${CMAKE_CURRENT_LIST_DIR})
  set(CORE_FIXTURE_OUT ${CMAKE_BINARY_DIR}/core_fixtures)
  set(CORE_FIXTURE_ELFS "")
  foreach(entry libgcc_prog:fixture bench_prog:fixture old_map_prog:old_map)
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 prog)
    list(GET parts 1 script)
    add_custom_command(
      OUTPUT ${CORE_FIXTURE_OUT}/${prog}.elf
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CORE_FIXTURE_OUT}
      COMMAND ${CORE_FIXTURE_CC} -mcpu=cortex-m0 -mthumb -O2 -ffreestanding -nostdlib -nostartfiles
              -Wall -Wextra -Werror -T ${CORE_FIXTURE_SRC}/${script}.ld
              -o ${CORE_FIXTURE_OUT}/${prog}.elf ${CORE_FIXTURE_SRC}/${prog}.c -lgcc
      DEPENDS ${CORE_FIXTURE_SRC}/${prog}.c ${CORE_FIXTURE_SRC}/${script}.ld
      COMMENT "Cross-compiling core fixture ${prog}"
      VERBATIM)
    list(APPEND CORE_FIXTURE_ELFS ${CORE_FIXTURE_OUT}/${prog}.elf)
  endforeach()
  add_custom_target(core_fixtures DEPENDS ${CORE_FIXTURE_ELFS})
  foreach(t cortex_diff_test cortex_runs_test cortex_bench boot_test)
    if(TARGET ${t})
      add_dependencies(${t} core_fixtures)
    endif()
  endforeach()
endif()
