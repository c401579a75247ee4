cmake_minimum_required(VERSION 3.25)
# Configures scratch build folders of this source tree (configure only, no
# test programs) and checks which configurations are refused and why.
#   cmake -DSOURCE=<tree> -DWORK=<scratch folder> -P release_publisher_test.cmake
set(_print "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef")
set(_renewal "01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ee")
# Four fields a case: name; arguments (separated by "|"); 1 when the
# configure must be refused, 0 when it must pass; a text the output holds.
set(_cases
  "release_without_publisher;-DCMAKE_BUILD_TYPE=Release;1;A Release build must name its publisher"
  "minsizerel_without_publisher;-DCMAKE_BUILD_TYPE=MinSizeRel;1;LUMAVOX_ALLOW_UNPINNED_PUBLISHER=ON"
  "release_name_only;-DCMAKE_BUILD_TYPE=Release|-DLUMAVOX_PUBLISHER_NAME=ZeltoSoft Ltd.;1;LUMAVOX_PUBLISHER_THUMBPRINTS="
  "release_mistyped_print;-DCMAKE_BUILD_TYPE=Release|-DLUMAVOX_PUBLISHER_THUMBPRINTS=${_print}x;1;is not a SHA-256 thumbprint"
  "release_short_print;-DCMAKE_BUILD_TYPE=Release|-DLUMAVOX_PUBLISHER_THUMBPRINTS=abcdef;1;is not a SHA-256 thumbprint"
  "release_allowed_unpinned;-DCMAKE_BUILD_TYPE=Release|-DLUMAVOX_ALLOW_UNPINNED_PUBLISHER=ON;0;Publisher: none pinned"
  "release_pinned;-DCMAKE_BUILD_TYPE=Release|-DLUMAVOX_PUBLISHER_THUMBPRINTS=${_print} ${_renewal};0;Publisher: 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef,0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdee"
  "development_default;;0;Publisher: none pinned"
)
set(_failed "")
list(LENGTH _cases _count)
math(EXPR _last "${_count} - 1")
foreach(_i RANGE 0 ${_last} 4)
  math(EXPR _j1 "${_i} + 1")
  math(EXPR _j2 "${_i} + 2")
  math(EXPR _j3 "${_i} + 3")
  list(GET _cases ${_i} _name)
  list(GET _cases ${_j1} _args)
  list(GET _cases ${_j2} _refused)
  list(GET _cases ${_j3} _expected)
  string(REPLACE "|" ";" _args "${_args}")
  set(_dir ${WORK}/${_name})
  file(REMOVE_RECURSE ${_dir})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${_dir} -G Ninja -DLUMAVOX_BUILD_TESTS=OFF ${_args}
    RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  file(REMOVE_RECURSE ${_dir})
  string(REPLACE "\n" " " _text "${_out} ${_err}")
  string(REGEX REPLACE " +" " " _text "${_text}")
  set(_ok TRUE)
  if(_refused AND _result EQUAL 0)
    set(_ok FALSE)
  elseif(NOT _refused AND NOT _result EQUAL 0)
    set(_ok FALSE)
  endif()
  string(FIND "${_text}" "${_expected}" _at)
  if(_at EQUAL -1)
    set(_ok FALSE)
  endif()
  if(_ok)
    message(STATUS "${_name}: as expected (exit ${_result})")
  else()
    message("${_name}: exit ${_result}, expected to be ${_refused} refused with \"${_expected}\":\n${_out}\n${_err}")
    list(APPEND _failed ${_name})
  endif()
endforeach()
if(_failed)
  message(FATAL_ERROR "not as expected: ${_failed}")
endif()
