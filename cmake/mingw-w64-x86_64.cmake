# Cross build for 64-bit Windows with Debian's MinGW-w64 (the POSIX thread variant).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUIMBALET_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUIMBALET_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUIMBALET_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUIMBALET_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUIMBALET_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: the C++ runtime, libgcc and winpthreads are linked in, so nothing
# but Windows' own DLLs has to lie beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Windows programs built here run on this machine under Wine (tests, test discovery).
find_program(QUIMBALET_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QUIMBALET_WINE)
  # Through a wrapper that starts a program again only when Wine failed to start it at all.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/run-under-wine.sh ${QUIMBALET_WINE})
endif()
