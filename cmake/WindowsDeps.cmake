# The Windows build's libraries, from the prefix scripts/windows-deps.sh prints, as the same
# targets the Linux build gets from its packages. Everything links statically: the executables
# need only Windows' own DLLs.
set(TAVRIN_MINGW_PREFIX "" CACHE PATH "Prefix printed by scripts/windows-deps.sh")
if(NOT EXISTS "${TAVRIN_MINGW_PREFIX}/lib/libcurl.a")
  message(FATAL_ERROR "TAVRIN_MINGW_PREFIX must name the folder scripts/windows-deps.sh prints")
endif()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
add_link_options(-static -static-libgcc -static-libstdc++)
# Unicode Win32 calls only; nothing ever goes through the ANSI code page.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

add_library(CURL::libcurl STATIC IMPORTED GLOBAL)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION "${TAVRIN_MINGW_PREFIX}/lib/libcurl.a"
  INTERFACE_INCLUDE_DIRECTORIES "${TAVRIN_MINGW_PREFIX}/include"
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES
    "${TAVRIN_MINGW_PREFIX}/lib/libbrotlidec.a;${TAVRIN_MINGW_PREFIX}/lib/libbrotlicommon.a;ws2_32;crypt32;secur32;bcrypt;advapi32;normaliz")

# xxHash is one header: compiled into whatever uses it.
add_library(PkgConfig::XXHASH INTERFACE IMPORTED GLOBAL)
set_target_properties(PkgConfig::XXHASH PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${TAVRIN_MINGW_PREFIX}/include"
  INTERFACE_COMPILE_DEFINITIONS XXH_INLINE_ALL)

set(RAPIDJSON_INCLUDE_DIRS "${TAVRIN_MINGW_PREFIX}/include")

add_library(GTest::gtest STATIC IMPORTED GLOBAL)
set_target_properties(GTest::gtest PROPERTIES
  IMPORTED_LOCATION "${TAVRIN_MINGW_PREFIX}/lib/libgtest.a"
  INTERFACE_INCLUDE_DIRECTORIES "${TAVRIN_MINGW_PREFIX}/include"
  INTERFACE_LINK_LIBRARIES Threads::Threads)
add_library(GTest::gtest_main STATIC IMPORTED GLOBAL)
set_target_properties(GTest::gtest_main PROPERTIES
  IMPORTED_LOCATION "${TAVRIN_MINGW_PREFIX}/lib/libgtest_main.a"
  INTERFACE_LINK_LIBRARIES GTest::gtest)
add_library(GTest::gmock STATIC IMPORTED GLOBAL)
set_target_properties(GTest::gmock PROPERTIES
  IMPORTED_LOCATION "${TAVRIN_MINGW_PREFIX}/lib/libgmock.a"
  INTERFACE_LINK_LIBRARIES GTest::gtest)
