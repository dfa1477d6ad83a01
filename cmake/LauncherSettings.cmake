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

# launcher_settings(<target> HOST h PORT p KEY k CA_FILE f)
function(launcher_settings target)
  cmake_parse_arguments(S "" "HOST;PORT;KEY;CA_FILE" "" ${ARGN})
  launcher_check_key("${S_KEY}")
  if(NOT S_PORT MATCHES "^[0-9]+$" OR S_PORT LESS 1 OR S_PORT GREATER 65535)
    message(FATAL_ERROR "invalid server port for ${target}")
  endif()
  set(LAUNCHER_GEN_HOST "${S_HOST}")
  set(LAUNCHER_GEN_PORT "${S_PORT}")
  set(LAUNCHER_GEN_KEY "${S_KEY}")
  set(LAUNCHER_GEN_CA_FILE "${S_CA_FILE}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_settings.cpp")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/settings.cpp.in" "${out}" @ONLY)
  target_sources(${target} PRIVATE "${out}")
endfunction()
