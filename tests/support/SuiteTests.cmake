# Run by CTest before the tests (see velmora_add_suite_tests in tests/CMakeLists.txt): lists a test
# program's cases and writes one CTest test per test suite, run as one process with
# --gtest_filter=<suite>.*, so the cases of a suite share the program's start-up and their
# fixture's per-suite set-up (a data server, say). Disabled cases are listed as disabled tests.
#
# velmora_write_suite_tests(<program> <working dir> <tests file> <time-out per case in seconds>)
function(velmora_write_suite_tests program workdir tests_file case_timeout)
  # Widget programs need a platform to list their cases.
  set(ENV{QT_QPA_PLATFORM} offscreen)
  execute_process(COMMAND "${program}" --gtest_list_tests
                  WORKING_DIRECTORY "${workdir}"
                  TIMEOUT 120
                  OUTPUT_VARIABLE listing
                  ERROR_VARIABLE errors
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    # A program that cannot list its cases is one failing test that says why.
    file(WRITE "${tests_file}" "add_test([==[${program}_CANNOT_LIST_ITS_TESTS]==] \"${program}\" --gtest_list_tests)\n")
    return()
  endif()

  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites)
  set(suite "")
  foreach(line IN LISTS lines)
    # Type and value parameters follow as comments: "Suite.  # TypeParam = int".
    string(REGEX REPLACE "  #.*$" "" line "${line}")
    if(line MATCHES "^  +([^ ]+)$")
      set(name "${CMAKE_MATCH_1}")
      if(suite STREQUAL "")
        continue()
      endif()
      if(suite MATCHES "(^|/)DISABLED_" OR name MATCHES "^DISABLED_")
        list(APPEND disabled_${suite_key} "${name}")
      else()
        math(EXPR count_${suite_key} "${count_${suite_key}} + 1")
      endif()
    elseif(line MATCHES "^([^ ]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      string(MAKE_C_IDENTIFIER "${suite}" suite_key)
      set(count_${suite_key} 0)
      set(disabled_${suite_key})
      list(APPEND suites "${suite}")
    endif()
  endforeach()

  set(content "")
  foreach(suite IN LISTS suites)
    string(MAKE_C_IDENTIFIER "${suite}" suite_key)
    if(count_${suite_key} GREATER 0)
      math(EXPR timeout "300 + ${case_timeout} * ${count_${suite_key}}")
      string(APPEND content
        "add_test([==[${suite}]==] \"${program}\" [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY \"${workdir}\" SKIP_RETURN_CODE 77 TIMEOUT ${timeout} ENVIRONMENT QT_QPA_PLATFORM=offscreen)\n")
    endif()
    foreach(name IN LISTS disabled_${suite_key})
      string(APPEND content
        "add_test([==[${suite}.${name}]==] \"${program}\" [==[--gtest_filter=${suite}.${name}]==])\n"
        "set_tests_properties([==[${suite}.${name}]==] PROPERTIES DISABLED TRUE)\n")
    endforeach()
  endforeach()
  file(WRITE "${tests_file}" "${content}")
endfunction()
