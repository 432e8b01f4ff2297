# Cross build for 64-bit Windows with MinGW-w64 (posix threads variant, which
# has std::thread and std::mutex). Third-party libraries come only from the
# MinGW sysroot and the prefix filled by scripts/build-windows-deps.sh, never
# from the build machine's /usr.
#
#   cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         [-DVL_WINDOWS_DEPS=<prefix>] ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_vl_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_vl_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_vl_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_vl_triplet}-windres)

# The dependency prefix: -D wins, then the environment, then the default
# folder inside the source tree. try_compile projects get it forwarded.
if(NOT VL_WINDOWS_DEPS)
  if(DEFINED ENV{VL_WINDOWS_DEPS})
    set(VL_WINDOWS_DEPS "$ENV{VL_WINDOWS_DEPS}")
  else()
    get_filename_component(VL_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps" ABSOLUTE)
  endif()
endif()
set(VL_WINDOWS_DEPS "${VL_WINDOWS_DEPS}" CACHE PATH "prefix with the cross-built libsodium, libzip, GoogleTest and nlohmann/json")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VL_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${_vl_triplet} "${VL_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: the .exe needs nothing but system DLLs, so it runs from any
# folder (and under Wine) without copying libstdc++/libwinpthread beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test executables run through Wine (gtest_discover_tests, ctest).
get_filename_component(_vl_wine_run "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_vl_wine_run}")
