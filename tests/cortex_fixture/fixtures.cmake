# Cross-compiled programs for the core's tests and benchmark: freestanding Cortex-M0
# images linked to run from flash with the stack in RAM (fixture.ld). Built into
# ${CMAKE_BINARY_DIR}/core_fixtures; the test and the benchmark find them through
# BUILD_DIR and skip when they are absent.
find_program(CORE_FIXTURE_CC arm-none-eabi-gcc)
if(CORE_FIXTURE_CC)
  set(CORE_FIXTURE_SRC ${CMAKE_CURRENT_LIST_DIR})
  set(CORE_FIXTURE_OUT ${CMAKE_BINARY_DIR}/core_fixtures)
  set(CORE_FIXTURE_ELFS "")
  foreach(prog libgcc_prog bench_prog)
    add_custom_command(
      OUTPUT ${CORE_FIXTURE_OUT}/${prog}.elf
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CORE_FIXTURE_OUT}
      COMMAND ${CORE_FIXTURE_CC} -mcpu=cortex-m0 -mthumb -O2 -ffreestanding -nostdlib -nostartfiles
              -Wall -Wextra -Werror -T ${CORE_FIXTURE_SRC}/fixture.ld
              -o ${CORE_FIXTURE_OUT}/${prog}.elf ${CORE_FIXTURE_SRC}/${prog}.c -lgcc
      DEPENDS ${CORE_FIXTURE_SRC}/${prog}.c ${CORE_FIXTURE_SRC}/fixture.ld
      COMMENT "Cross-compiling core fixture ${prog}"
      VERBATIM)
    list(APPEND CORE_FIXTURE_ELFS ${CORE_FIXTURE_OUT}/${prog}.elf)
  endforeach()
  add_custom_target(core_fixtures DEPENDS ${CORE_FIXTURE_ELFS})
  foreach(t cortex_diff_test cortex_bench)
    if(TARGET ${t})
      add_dependencies(${t} core_fixtures)
    endif()
  endforeach()
endif()
