# Runs the program under gdb -batch, prints the objects at its stop and checks
# what the pretty-printers made of them.
#   -DGDB=<gdb> -DPROGRAM=<program> -DSAFE_PATH=<directory of the auto-loaded script, or empty>
#   -DSCRIPT=<printers to source by hand, or empty>
#   -DAUTOLOADED=ON when GDB must have loaded them by itself for libtalvenp
set(arguments -nx -batch -iex "set width 0" -iex "set height 0" -iex "set debuginfod enabled off" -iex "set auto-load python-scripts on")
if(SAFE_PATH)
  list(APPEND arguments -iex "add-auto-load-safe-path ${SAFE_PATH}")
endif()
if(SCRIPT)
  list(APPEND arguments -ex "source ${SCRIPT}")
endif()
list(APPEND arguments -ex "break inspect" -ex "run" -ex "info pretty-printer"
     -ex "print status" -ex "print description" -ex "print plain"
     -ex "print *((nTALVEN100::tStatus2Implementation*) status._implementation)->_description" -ex "kill" ${PROGRAM})
execute_process(COMMAND ${GDB} ${arguments} OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)

set(expected
  # Loaded with libtalvenp (or by hand), and registered under its name.
  "talvenp\n"
  # A status with an origin: code, component, file:line, the description's size.
  "= tStatus2 -4711 \"gauge\" at gauge/sensor.cpp:42, description of 4 items"
  # Its description: one child per item, the usage type, the reportable and its values.
  "= tStatus2Description of 4 items = {"
  "\\[0\\] = usage 1: tTitleReportable,"
  "\\[1\\] = usage 2: tIntrinsicTypeReportable<unsigned int> values={1800},"
  "\\[2\\] = usage 3: tBoundedRangeReportable<unsigned int> lowerBound=100 upperBound=1500,"
  "\\[3\\] = usage 223: tWhiteSpaceReportable}"
  # A status without origin.
  "= tStatus2 0, no origin"
)
if(AUTOLOADED)
  # Loaded by GDB itself, for libtalvenp.
  list(APPEND expected "objfile [^\n]*/libtalvenp\\.so[^\n]* pretty-printers:\n *talvenp\n")
endif()
set(failed "")
foreach(pattern IN LISTS expected)
  if(NOT output MATCHES "${pattern}")
    string(APPEND failed "  missing: ${pattern}\n")
  endif()
endforeach()
# The description reached through the status's origin shows the same items.
string(REGEX MATCHALL "usage 2: tIntrinsicTypeReportable" copies "${output}")
list(LENGTH copies count)
if(NOT count EQUAL 2)
  string(APPEND failed "  the description through the origin was not shown as its items\n")
endif()
if(failed)
  message(FATAL_ERROR "gdb (exit ${result}) did not show what was expected:\n${failed}--- output\n${output}--- errors\n${errors}")
endif()
