# Warning level and code-generation options shared by every target of the project.
function(talvenp_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion
                         -Wshadow -Wnon-virtual-dtor)
  if(TALVENP_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Library code: no exceptions, no RTTI surprises, hidden symbols unless exported.
function(talvenp_library_options target)
  talvenp_warnings(${target})
  target_compile_options(${target} PRIVATE -fno-exceptions -fvisibility=hidden
                         -fvisibility-inlines-hidden)
endfunction()
