# Prints the image's flash and local RAM use against the chip's sizes and fails
# when either is over.
# cmake -DSIZE_TOOL=arm-none-eabi-size -DNM_TOOL=arm-none-eabi-nm -DELF=demo.elf
#       -DFLASH_SIZE=32768 -DRAM_SIZE=4096 -P memory_usage.cmake
#
# Flash: everything loaded from flash (code, constants, the initialised data's
# load image) = text + data of the Berkeley format. Local RAM: initialised data
# (_data.._edata), zeroed data (_bss.._ebss) and the stack reserve the linker
# script names (__min_stack_size) must fit in RAM_SIZE; the stack has what the
# data leave, from _vStackTop down.

foreach(var SIZE_TOOL NM_TOOL ELF FLASH_SIZE RAM_SIZE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "memory_usage.cmake: ${var} not set")
  endif()
endforeach()

execute_process(COMMAND ${SIZE_TOOL} -B ${ELF} OUTPUT_VARIABLE berkeley RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${SIZE_TOOL} -B ${ELF} failed")
endif()
string(REGEX MATCH "\n[ \t]*([0-9]+)[ \t]+([0-9]+)[ \t]+([0-9]+)" row "${berkeley}")
if(NOT row)
  message(FATAL_ERROR "cannot read the output of ${SIZE_TOOL} -B:\n${berkeley}")
endif()
math(EXPR flash "${CMAKE_MATCH_1} + ${CMAKE_MATCH_2}")

execute_process(COMMAND ${NM_TOOL} ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM_TOOL} ${ELF} failed")
endif()
foreach(sym _data _edata _bss _ebss _vStackTop __min_stack_size)
  if(NOT symbols MATCHES "(^|\n)([0-9a-f]+) [A-Za-z] ${sym}\n")
    message(FATAL_ERROR "${ELF} has no symbol ${sym}")
  endif()
  math(EXPR value_${sym} "0x${CMAKE_MATCH_2}")
endforeach()
math(EXPR data "${value__edata} - ${value__data}")
math(EXPR bss "${value__ebss} - ${value__bss}")
set(reserve ${value___min_stack_size})
math(EXPR ram "${data} + ${bss} + ${reserve}")
math(EXPR stack "${value__vStackTop} - ${value__ebss}")

math(EXPR flash_pct10 "${flash} * 1000 / ${FLASH_SIZE}")
math(EXPR ram_pct10 "${ram} * 1000 / ${RAM_SIZE}")
math(EXPR flash_pct "${flash_pct10} / 10")
math(EXPR flash_frac "${flash_pct10} % 10")
math(EXPR ram_pct "${ram_pct10} / 10")
math(EXPR ram_frac "${ram_pct10} % 10")

message("demo.elf: flash ${flash} of ${FLASH_SIZE} bytes (${flash_pct}.${flash_frac}%); local RAM: data ${data} + "
        "zeroed data ${bss} + stack reserve ${reserve} = ${ram} of ${RAM_SIZE} bytes (${ram_pct}.${ram_frac}%), "
        "${stack} bytes for the stack")

if(flash GREATER FLASH_SIZE)
  message(FATAL_ERROR "flash overflow: ${flash} > ${FLASH_SIZE} bytes")
endif()
if(ram GREATER RAM_SIZE)
  message(FATAL_ERROR "local RAM overflow: data + zeroed data + stack reserve = ${ram} > ${RAM_SIZE} bytes")
endif()
