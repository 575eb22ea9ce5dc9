# 32-bit Windows with clang and lld against the MinGW-w64 GCC 12 libraries (libstdc++, libgcc,
# winpthread, libssp): CodeView debugging information and a PDB beside each image, which Windows'
# own debuggers and symbol stores read. Programs run under Wine through the emulator wrapper.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(WF_MINGW_TARGET i686-w64-mingw32)
# GCC's own folder: its libstdc++ headers, its libraries, and its crtbegin.o/crtend.o, which
# register the unwind tables C++ exceptions need (the runtime's stubs would leave a throw to end
# the process).
set(WF_MINGW_GCC_DIR /usr/lib/gcc/${WF_MINGW_TARGET}/12-posix)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${WF_MINGW_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${WF_MINGW_TARGET})
set(CMAKE_RC_COMPILER ${WF_MINGW_TARGET}-windres)
set(CMAKE_OBJCOPY llvm-objcopy CACHE FILEPATH "")
set(CMAKE_CXX_FLAGS_INIT
    "-isystem ${WF_MINGW_GCC_DIR}/include/c++ -isystem ${WF_MINGW_GCC_DIR}/include/c++/${WF_MINGW_TARGET}")
# GCC's posix libstdc++ uses winpthread, which GCC's driver links by itself and clang's does not
# (lld takes libraries in any order).
set(WF_LINK_INIT "-fuse-ld=lld -B${WF_MINGW_GCC_DIR} -L${WF_MINGW_GCC_DIR} -lpthread")
set(CMAKE_EXE_LINKER_FLAGS_INIT ${WF_LINK_INIT})
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${WF_LINK_INIT})
set(CMAKE_MODULE_LINKER_FLAGS_INIT ${WF_LINK_INIT})
set(CMAKE_FIND_ROOT_PATH /usr/${WF_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
