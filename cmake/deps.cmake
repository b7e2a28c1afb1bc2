# Dependencies from Debian's packages. iniparser ships no pkg-config file on
# Debian 12, so it is found by header and library name.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(JANSSON REQUIRED IMPORTED_TARGET jansson)
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto>=3.0)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)

find_path(INIPARSER_INCLUDE_DIR iniparser.h PATH_SUFFIXES iniparser REQUIRED)
find_library(INIPARSER_LIBRARY iniparser REQUIRED)
add_library(velkor_iniparser INTERFACE)
target_include_directories(velkor_iniparser SYSTEM INTERFACE ${INIPARSER_INCLUDE_DIR})
target_link_libraries(velkor_iniparser INTERFACE ${INIPARSER_LIBRARY})

if(VELKOR_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
