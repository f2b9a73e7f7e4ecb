# What a project that builds talvenp in its own tree must get: the library
# targets, and none of talvenp's tests, benchmarks, fuzzers or examples.
foreach(target talvenp::talvenp talvenp qzpalp qzorbp)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "talvenp in the tree: the target ${target} is missing")
  endif()
endforeach()
foreach(option TALVENP_BUILD_TESTS TALVENP_BUILD_BENCH TALVENP_BUILD_FUZZ TALVENP_BUILD_EXAMPLES)
  if(${option})
    message(FATAL_ERROR "talvenp in the tree: ${option} is on, but talvenp is not the top-level project")
  endif()
endforeach()
foreach(target test_trace test_status talvenp-bench talvenp-demo gdb-status-program)
  if(TARGET ${target})
    message(FATAL_ERROR "talvenp in the tree: its own target ${target} was made")
  endif()
endforeach()

# The consumer of examples/consumer, built as a part of this project.
add_executable(talvenp-consumer ${TALVENP_CHECKOUT}/examples/consumer/main.cpp)
target_link_libraries(talvenp-consumer PRIVATE talvenp::talvenp)
