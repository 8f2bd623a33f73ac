# Prints what DOS needs for the program, from the linker's map file and the
# MZ header: cmake -DMAP=map -DEXE=exe -P sizes.cmake
file(READ ${MAP} map)
foreach(sym __code_size __data_size __bss_start __bss_end_static __stack_top __extra_paragraphs __file_end)
  if(map MATCHES "0x0*([0-9a-f]+)[ \t]+${sym} = ")
    math(EXPR ${sym} "0x${CMAKE_MATCH_1}")
  else()
    message(FATAL_ERROR "${MAP}: no ${sym}")
  endif()
endforeach()
math(EXPR loaded "${__file_end} - 32")
math(EXPR static_data "${__bss_end_static}")
math(EXPR bss "${__bss_end_static} - ${__bss_start}")
math(EXPR stack "${__stack_top} - ${__bss_end_static}")
math(EXPR data_paragraph "(${__code_size} + 15) / 16")
# The PSP's 256 bytes, the code segment, the whole data segment.
math(EXPR memory "256 + ${data_paragraph} * 16 + ${__stack_top}")
get_filename_component(name ${EXE} NAME)
message("${name}: DOS loads ${loaded} bytes (code ${__code_size}, initialised data ${__data_size}); "
        "static data ${static_data} bytes (bss ${bss}), stack ${stack}; "
        "conventional memory needed ${memory} bytes")
