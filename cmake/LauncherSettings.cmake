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

# launcher_demo_settings(<out-list>): each product setting that still holds a value of the demo
# (or of a build folder, which exists only on the machine that built it), with why. A launcher
# built so works only beside its demo server.
function(launcher_demo_settings out)
  set(found "")
  if(LAUNCHER_SERVER_HOST STREQUAL LAUNCHER_DEMO_HOST OR LAUNCHER_SERVER_HOST MATCHES "^(127\\.|::1$|\\[::1\\]$|localhost\\.?$)")
    list(APPEND found "LAUNCHER_SERVER_HOST=${LAUNCHER_SERVER_HOST} (this machine: players' machines cannot reach it)")
  endif()
  if(LAUNCHER_SERVER_PORT STREQUAL LAUNCHER_DEMO_PORT)
    list(APPEND found "LAUNCHER_SERVER_PORT=${LAUNCHER_SERVER_PORT} (the demo server's port; a public HTTPS host uses 443)")
  endif()
  if(LAUNCHER_RESOURCE_KEY STREQUAL LAUNCHER_DEMO_RESOURCE_KEY)
    list(APPEND found "LAUNCHER_RESOURCE_KEY (the demo's key, published in this source tree)")
  endif()
  foreach(var LAUNCHER_CA_FILE LAUNCHER_RELEASE_PUBLIC_KEY_FILE)
    if(NOT "${${var}}" STREQUAL "")
      cmake_path(ABSOLUTE_PATH ${var} BASE_DIRECTORY "${CMAKE_BINARY_DIR}" NORMALIZE OUTPUT_VARIABLE path)
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${path}" NORMALIZE inside)
      if(inside)
        list(APPEND found "${var}=${${var}} (inside the build folder: the demo's, made for this machine)")
      endif()
    endif()
  endforeach()
  if(LAUNCHER_RELEASE_PUBLIC_KEY_FILE STREQUAL "")
    list(APPEND found "LAUNCHER_RELEASE_PUBLIC_KEY_FILE is empty (a release for players verifies what it installs: "
                      "give the release.pub of tavrin-publish keygen)")
  endif()
  if(LAUNCHER_WEBSITE_URL MATCHES "^https?://(localhost|127\\.)")
    list(APPEND found "LAUNCHER_WEBSITE_URL=${LAUNCHER_WEBSITE_URL} (this machine)")
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# launcher_ca_pem(<out-var> FILE): the text of a PEM bundle of CA certificates, for a build that
# carries its CA's bytes rather than a path that exists only on the machine that built it.
function(launcher_ca_pem out file)
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "LAUNCHER_CA_FILE=${file} is not a file: give your CA's certificate (PEM), or leave it empty "
                        "when your server's certificate comes from a public CA (the system's store is then used)")
  endif()
  file(READ "${file}" pem)
  if(NOT pem MATCHES "-----BEGIN CERTIFICATE-----" OR pem MATCHES "PRIVATE KEY-----")
    message(FATAL_ERROR "LAUNCHER_CA_FILE=${file} must hold CA certificates in PEM form, and no private key")
  endif()
  if(pem MATCHES "\\)tavrin_pem\"")
    message(FATAL_ERROR "LAUNCHER_CA_FILE=${file} holds text that cannot be compiled in")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  set(${out} "${pem}" PARENT_SCOPE)
endfunction()

# launcher_settings(<target> HOST h PORT p KEY k CA_FILE f [RELEASE_KEY hex] [EMBED_CA])
# EMBED_CA compiles the CA file's bytes into the executable instead of its path.
function(launcher_settings target)
  cmake_parse_arguments(S "EMBED_CA" "HOST;PORT;KEY;CA_FILE;RELEASE_KEY" "" ${ARGN})
  launcher_check_key("${S_KEY}")
  if(NOT S_PORT MATCHES "^[0-9]+$" OR S_PORT LESS 1 OR S_PORT GREATER 65535)
    message(FATAL_ERROR "invalid server port for ${target}")
  endif()
  set(LAUNCHER_GEN_HOST "${S_HOST}")
  set(LAUNCHER_GEN_PORT "${S_PORT}")
  set(LAUNCHER_GEN_KEY "${S_KEY}")
  set(LAUNCHER_GEN_CA_FILE "${S_CA_FILE}")
  set(LAUNCHER_GEN_CA_PEM "")
  if(S_EMBED_CA AND NOT S_CA_FILE STREQUAL "")
    launcher_ca_pem(LAUNCHER_GEN_CA_PEM "${S_CA_FILE}")
    set(LAUNCHER_GEN_CA_FILE "")
  endif()
  set(LAUNCHER_GEN_RELEASE_KEY "${S_RELEASE_KEY}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_settings.cpp")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/settings.cpp.in" "${out}" @ONLY)
  target_sources(${target} PRIVATE "${out}")
endfunction()
