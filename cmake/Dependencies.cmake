# Third-party code: zlib from Debian's MinGW package, OpenSSL and TinyXML from the
# dependency cache that tools/setup.sh fills (outside the work tree, built once per machine).

set(LAUNCHER_DEPS "$ENV{LAUNCHER_DEPS}")
if(NOT LAUNCHER_DEPS)
  set(LAUNCHER_DEPS /var/cache/launcher-deps)
endif()

set(OPENSSL_DIR ${LAUNCHER_DEPS}/openssl-${LAUNCHER_ARCH})
if(NOT EXISTS ${OPENSSL_DIR}/lib/libcrypto.a)
  message(FATAL_ERROR "OpenSSL for ${LAUNCHER_ARCH} is missing in ${OPENSSL_DIR}: run tools/setup.sh")
endif()

add_library(openssl_crypto STATIC IMPORTED)
set_target_properties(openssl_crypto PROPERTIES
  IMPORTED_LOCATION ${OPENSSL_DIR}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${OPENSSL_DIR}/include
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32")
add_library(openssl_ssl STATIC IMPORTED)
set_target_properties(openssl_ssl PROPERTIES
  IMPORTED_LOCATION ${OPENSSL_DIR}/lib/libssl.a
  INTERFACE_INCLUDE_DIRECTORIES ${OPENSSL_DIR}/include
  INTERFACE_LINK_LIBRARIES openssl_crypto)

find_library(ZLIB_STATIC NAMES libz.a z REQUIRED)
add_library(zlib_static STATIC IMPORTED)
set_target_properties(zlib_static PROPERTIES IMPORTED_LOCATION ${ZLIB_STATIC})

set(TINYXML_DIR ${LAUNCHER_DEPS}/src/tinyxml)
add_library(tinyxml STATIC
  ${TINYXML_DIR}/tinyxml.cpp ${TINYXML_DIR}/tinyxmlparser.cpp
  ${TINYXML_DIR}/tinyxmlerror.cpp ${TINYXML_DIR}/tinystr.cpp)
target_include_directories(tinyxml SYSTEM PUBLIC ${TINYXML_DIR})
target_compile_definitions(tinyxml PUBLIC TIXML_USE_STL)
target_compile_options(tinyxml PRIVATE -w)
