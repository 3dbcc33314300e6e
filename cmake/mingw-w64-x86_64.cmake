# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads, which
# std::thread and Qt need). The Windows libraries live in one prefix made by
# scripts/windows-toolchain: name it in CMAKE_PREFIX_PATH, or in WRENHAVEN_WINDOWS_PREFIX
# in the environment (which also reaches try_compile projects).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-ranlib CACHE FILEPATH "")

# Headers and libraries come from the MinGW sysroot and the Windows prefix only, never
# from the host; programs (moc, qsb, ...) are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
if(DEFINED ENV{WRENHAVEN_WINDOWS_PREFIX})
  list(APPEND CMAKE_FIND_ROOT_PATH "$ENV{WRENHAVEN_WINDOWS_PREFIX}")
endif()
foreach(_p IN LISTS CMAKE_PREFIX_PATH)
  list(APPEND CMAKE_FIND_ROOT_PATH "${_p}")
endforeach()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
