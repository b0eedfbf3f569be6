# Prints the image's flash and local RAM use and fails when either is over.
# cmake -DSIZE_TOOL=arm-none-eabi-size -DELF=demo.elf -DFLASH_SIZE=131072 -DRAM_SIZE=8192 -P memory_usage.cmake
#
# Flash: everything loaded from flash (code, constants, the initialised data's
# load image) = text + data of the Berkeley format. Local RAM: the sections
# linked at 0x10000000..0x10001FFF (initialised and zeroed data); the stack
# has what is left.

foreach(var SIZE_TOOL ELF FLASH_SIZE RAM_SIZE)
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

execute_process(COMMAND ${SIZE_TOOL} -A -d ${ELF} OUTPUT_VARIABLE sysv RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${SIZE_TOOL} -A ${ELF} failed")
endif()
set(ram_start 268435456) # 0x10000000
math(EXPR ram_end "${ram_start} + ${RAM_SIZE}")
set(ram 0)
string(REPLACE "\n" ";" lines "${sysv}")
foreach(line ${lines})
  if(line MATCHES "^([^ \t]+)[ \t]+([0-9]+)[ \t]+([0-9]+)[ \t]*$")
    set(size ${CMAKE_MATCH_2})
    set(addr ${CMAKE_MATCH_3})
    if(addr GREATER_EQUAL ram_start AND addr LESS ram_end)
      math(EXPR ram "${ram} + ${size}")
    endif()
  endif()
endforeach()

math(EXPR flash_pct10 "${flash} * 1000 / ${FLASH_SIZE}")
math(EXPR ram_pct10 "${ram} * 1000 / ${RAM_SIZE}")
math(EXPR flash_pct "${flash_pct10} / 10")
math(EXPR flash_frac "${flash_pct10} % 10")
math(EXPR ram_pct "${ram_pct10} / 10")
math(EXPR ram_frac "${ram_pct10} % 10")
math(EXPR stack "${RAM_SIZE} - ${ram}")

message("demo.elf: flash ${flash} of ${FLASH_SIZE} bytes (${flash_pct}.${flash_frac}%), "
        "local RAM ${ram} of ${RAM_SIZE} bytes (${ram_pct}.${ram_frac}%), ${stack} bytes left for the stack")

if(flash GREATER FLASH_SIZE)
  message(FATAL_ERROR "flash overflow: ${flash} > ${FLASH_SIZE} bytes")
endif()
if(ram GREATER RAM_SIZE)
  message(FATAL_ERROR "local RAM overflow: ${ram} > ${RAM_SIZE} bytes")
endif()
