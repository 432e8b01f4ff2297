# Every third-party library of the project is found here, once.
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

if(VL_PLATFORM STREQUAL "linux")
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
  find_package(CURL REQUIRED)
  add_library(vl::sodium ALIAS PkgConfig::SODIUM)
  add_library(vl::zip ALIAS PkgConfig::LIBZIP)
else()
  # Cross builds take static libsodium and libzip from the prefix that
  # scripts/build-windows-deps.sh fills (see cmake/mingw-w64-x86_64.cmake).
  # The *_STATIC definitions stop the headers from declaring dllimport.
  find_library(VL_SODIUM_LIB NAMES libsodium.a REQUIRED)
  find_path(VL_SODIUM_INCLUDE sodium.h REQUIRED)
  add_library(vl_sodium STATIC IMPORTED)
  set_target_properties(vl_sodium PROPERTIES IMPORTED_LOCATION "${VL_SODIUM_LIB}"
    INTERFACE_INCLUDE_DIRECTORIES "${VL_SODIUM_INCLUDE}"
    INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
    INTERFACE_LINK_LIBRARIES advapi32)
  add_library(vl::sodium ALIAS vl_sodium)
  # libzip's package config names ZLIB::ZLIB without finding it. FindZLIB
  # would prefer the import library libz.dll.a; the static archive keeps the
  # executable free of zlib1.dll.
  find_library(ZLIB_LIBRARY NAMES libz.a REQUIRED)
  find_package(ZLIB REQUIRED)
  find_package(libzip REQUIRED)
  set_property(TARGET libzip::zip APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC)
  add_library(vl::zip ALIAS libzip::zip)
endif()

if(VL_BUILD_TESTS AND NOT VL_FUZZ)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
