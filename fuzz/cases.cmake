# The fuzz cases as a library, for the libFuzzer targets and for the replay
# tests of tests/hostile, whichever of the two folders comes first.
if(NOT TARGET cdrw_fuzz_cases)
  set(dir ${CMAKE_SOURCE_DIR}/fuzz)
  add_library(cdrw_fuzz_cases STATIC ${dir}/locator_case.cpp ${dir}/transport_case.cpp ${dir}/run_case.cpp)
  target_include_directories(cdrw_fuzz_cases PUBLIC ${CMAKE_SOURCE_DIR})
  # The simulated PC runs the program (run_main) and serves its platform calls.
  target_link_libraries(cdrw_fuzz_cases PUBLIC cdrw_sim cdrw_upgrade cdrw_sim)
  # Whole runs use the program with its payload and the carried image.
  target_compile_definitions(cdrw_fuzz_cases PRIVATE
    CDRWFLASH_BIN="${CDRWFLASH_BIN}"
    CDRW_CARRIED_IMAGE="${CDRW_CARRIED_IMAGE}"
    CDRW_ANYREV_IMAGE="${CDRW_ANYREV_IMAGE}")
  add_dependencies(cdrw_fuzz_cases cdrwflash_payload)
  # The cases' own loops (building files, the plain scan) are no code under
  # test: coverage there would only slow the fuzzer down.
  if(CDRW_FUZZ)
    target_compile_options(cdrw_fuzz_cases PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endif()
