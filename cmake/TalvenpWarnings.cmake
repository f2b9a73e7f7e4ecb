# Warning level and code-generation options shared by every target of the project.
function(talvenp_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion
                         -Wshadow -Wnon-virtual-dtor)
  if(TALVENP_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Library code: no exceptions, no RTTI surprises, hidden symbols unless exported.
# The run of the tests against the shared libraries (TALVENP_TEST_SHARED) keeps
# every symbol visible, so that tests of internal functions link to the same
# shared libraries that clients load; what a client may link is checked by the
# consumer of the installed package, built with hidden symbols. Inline
# functions stay hidden there too: visible, the library's calls of the inline
# code of its headers would bind to the copy of the first client module that
# brought the library in, and keep that module loaded after its dlclose.
function(talvenp_library_options target)
  talvenp_warnings(${target})
  target_compile_options(${target} PRIVATE -fno-exceptions)
  if(NOT TALVENP_TEST_SHARED)
    target_compile_options(${target} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
  else()
    target_compile_options(${target} PRIVATE -fvisibility-inlines-hidden)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # Visible inline variables would become unique symbols (STB_GNU_UNIQUE),
      # which keep a library loaded after dlclose; hidden ones never are.
      target_compile_options(${target} PRIVATE -fno-gnu-unique)
    endif()
  endif()
endfunction()
