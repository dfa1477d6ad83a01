# The launcher reads no configuration at run time: each executable carries its settings,
# generated into a source file of its own so that tests can build variants pointing at
# their own server without touching the product's settings.

function(launcher_check_key key)
  string(LENGTH "${key}" len)
  if(NOT len EQUAL 32 OR NOT key MATCHES "^[A-Za-z0-9]+$")
    # The key itself is never echoed.
    message(FATAL_ERROR "LAUNCHER_RESOURCE_KEY must be exactly 32 ASCII letters and digits")
  endif()
endfunction()

# launcher_release_key(<out-var> FILE): the hex digits of a release.pub made by
# `tavrin-publish keygen` (one line: "tavrin-release-key ecdsa-p256-sha256 " and the 130 hex
# digits of the uncompressed P-256 point); an empty FILE gives an empty key (no signature asked).
function(launcher_release_key out file)
  if(file STREQUAL "")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "the release public key file ${file} does not exist (LAUNCHER_RELEASE_PUBLIC_KEY_FILE: "
                        "a release.pub from tavrin-publish keygen, or empty for a launcher that asks for no signature)")
  endif()
  file(READ "${file}" text)
  string(STRIP "${text}" text)
  if(NOT text MATCHES "^tavrin-release-key ecdsa-p256-sha256 (04[0-9a-fA-F]+)$")
    message(FATAL_ERROR "${file} is not a release public key made by tavrin-publish keygen")
  endif()
  string(TOLOWER "${CMAKE_MATCH_1}" hex)
  string(LENGTH "${hex}" len)
  if(NOT len EQUAL 130)
    message(FATAL_ERROR "${file}: the key must be 130 hex digits (an uncompressed P-256 point)")
  endif()
  set(${out} "${hex}" PARENT_SCOPE)
  # A new key file must reconfigure, as the host does.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
endfunction()

# launcher_settings(<target> HOST h PORT p KEY k CA_FILE f [RELEASE_KEY hex])
function(launcher_settings target)
  cmake_parse_arguments(S "" "HOST;PORT;KEY;CA_FILE;RELEASE_KEY" "" ${ARGN})
  launcher_check_key("${S_KEY}")
  if(NOT S_PORT MATCHES "^[0-9]+$" OR S_PORT LESS 1 OR S_PORT GREATER 65535)
    message(FATAL_ERROR "invalid server port for ${target}")
  endif()
  set(LAUNCHER_GEN_HOST "${S_HOST}")
  set(LAUNCHER_GEN_PORT "${S_PORT}")
  set(LAUNCHER_GEN_KEY "${S_KEY}")
  set(LAUNCHER_GEN_CA_FILE "${S_CA_FILE}")
  set(LAUNCHER_GEN_RELEASE_KEY "${S_RELEASE_KEY}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_settings.cpp")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/settings.cpp.in" "${out}" @ONLY)
  target_sources(${target} PRIVATE "${out}")
endfunction()
