# Who must have signed every program the installer starts elevated: the
# downloaded package, the old version's uninstaller copy and the product.
# A build that names no one starts whatever the network (or a file planted
# beside the installer) serves, so a release build must name the publisher's
# certificates; only a development build may leave them out.
set(LUMAVOX_PUBLISHER_NAME "" CACHE STRING
    "Common name of the certificate that must sign the programs the installer starts (empty: any name)")
set(LUMAVOX_PUBLISHER_THUMBPRINTS "" CACHE STRING
    "SHA-256 thumbprints of the certificates that may sign them, separated by commas (required by a release build)")
option(LUMAVOX_ALLOW_UNPINNED_PUBLISHER
       "Development only: allow a release build type without LUMAVOX_PUBLISHER_THUMBPRINTS (it then starts unsigned programs)"
       OFF)

# The list as the installer reads it, checked here: a mistyped entry would
# otherwise drop out and leave the installer without a publisher.
set(LUMAVOX_PUBLISHER_THUMBPRINT_LIST "")
string(REGEX REPLACE "[,; \t]+" ";" _lumavox_prints "${LUMAVOX_PUBLISHER_THUMBPRINTS}")
foreach(_print IN LISTS _lumavox_prints)
  if(_print STREQUAL "")
    continue()
  endif()
  string(REPLACE ":" "" _hex "${_print}")
  string(TOLOWER "${_hex}" _hex)
  if(NOT _hex MATCHES "^[0-9a-f]+$" OR NOT _print MATCHES "^[0-9A-Fa-f:]+$")
    message(FATAL_ERROR "LUMAVOX_PUBLISHER_THUMBPRINTS: \"${_print}\" is not a SHA-256 thumbprint (64 hex digits)")
  endif()
  string(LENGTH "${_hex}" _length)
  if(NOT _length EQUAL 64)
    message(FATAL_ERROR "LUMAVOX_PUBLISHER_THUMBPRINTS: \"${_print}\" is not a SHA-256 thumbprint (64 hex digits)")
  endif()
  list(APPEND LUMAVOX_PUBLISHER_THUMBPRINT_LIST "${_hex}")
endforeach()
list(JOIN LUMAVOX_PUBLISHER_THUMBPRINT_LIST "," LUMAVOX_PUBLISHER_THUMBPRINT_LIST)

# A configure that names no build type is a developer's checkout (it builds
# with the release flags all the same); one that names a release type is a
# release.
string(TOUPPER "${CMAKE_BUILD_TYPE}" _lumavox_type)
if(LUMAVOX_PUBLISHER_THUMBPRINT_LIST STREQUAL "")
  if(_lumavox_type MATCHES "^(RELEASE|MINSIZEREL|RELWITHDEBINFO)$" AND NOT LUMAVOX_ALLOW_UNPINNED_PUBLISHER)
    message(FATAL_ERROR
      "A ${CMAKE_BUILD_TYPE} build must name its publisher: the installer runs elevated and starts only programs "
      "signed by the certificates this build lists. Configure with "
      "-DLUMAVOX_PUBLISHER_THUMBPRINTS=<SHA-256 of the signing certificate>[,<SHA-256 of its renewal>] "
      "(and, if wanted, -DLUMAVOX_PUBLISHER_NAME=<its common name>). A development build that may start unsigned "
      "programs names no build type, or sets -DLUMAVOX_ALLOW_UNPINNED_PUBLISHER=ON.")
  endif()
  message(STATUS "Publisher: none pinned (development build; the installer starts unsigned programs unless "
                 "\"ZeltoInstallerConfig.ini\" names a publisher)")
else()
  message(STATUS "Publisher: ${LUMAVOX_PUBLISHER_THUMBPRINT_LIST} ${LUMAVOX_PUBLISHER_NAME}")
endif()
