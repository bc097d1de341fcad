# Cross toolchain file: builds for riscv64-linux-gnu with clang as the compiler
# and the suite's programs for everything after it.
#   cmake -DCMAKE_TOOLCHAIN_FILE=<quarn>/cmake/riscv64-linux-gnu.cmake ...
# QUARN_BIN (cache or environment variable) names the folder of the suite's
# programs, by default the build/bin beside this file. QUARN_EMULATOR=ON runs
# the target programs of try_run and ctest through qemu-riscv64, for machines
# without binfmt_misc registration of riscv64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR riscv64)

if(NOT QUARN_BIN)
  if(DEFINED ENV{QUARN_BIN})
    set(QUARN_BIN "$ENV{QUARN_BIN}")
  else()
    get_filename_component(QUARN_BIN "${CMAKE_CURRENT_LIST_DIR}/../build/bin" ABSOLUTE)
  endif()
endif()
if(NOT DEFINED QUARN_EMULATOR AND DEFINED ENV{QUARN_EMULATOR})
  set(QUARN_EMULATOR "$ENV{QUARN_EMULATOR}")
endif()
# try_compile projects read this file again: hand the choices on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUARN_BIN QUARN_EMULATOR)

set(CMAKE_SYSROOT /usr/riscv64-linux-gnu)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET riscv64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET riscv64-linux-gnu)
set(CMAKE_ASM_COMPILER_TARGET riscv64-linux-gnu)
# Link flags on every compile too: clang would otherwise warn about them in
# the checks that compile and link in one step.
set(CMAKE_C_FLAGS_INIT "-Wno-unused-command-line-argument")
set(CMAKE_CXX_FLAGS_INIT "-Wno-unused-command-line-argument")
set(quarn_link "--ld-path=${QUARN_BIN}/tarnel -Wl,-dynamic-linker,/lib/ld-linux-riscv64-lp64d.so.1")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${quarn_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${quarn_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${quarn_link}")

set(CMAKE_AR "${QUARN_BIN}/kestle" CACHE FILEPATH "archiver")
set(CMAKE_RANLIB "${QUARN_BIN}/indrel" CACHE FILEPATH "archive indexer")
# CMake would otherwise take the archiver it finds beside clang for these.
set(CMAKE_C_COMPILER_AR "${QUARN_BIN}/kestle" CACHE FILEPATH "archiver")
set(CMAKE_CXX_COMPILER_AR "${QUARN_BIN}/kestle" CACHE FILEPATH "archiver")
set(CMAKE_C_COMPILER_RANLIB "${QUARN_BIN}/indrel" CACHE FILEPATH "archive indexer")
set(CMAKE_CXX_COMPILER_RANLIB "${QUARN_BIN}/indrel" CACHE FILEPATH "archive indexer")
set(CMAKE_NM "${QUARN_BIN}/talvo" CACHE FILEPATH "symbol lister")
set(CMAKE_STRIP "${QUARN_BIN}/strip" CACHE FILEPATH "strip")
set(CMAKE_OBJDUMP "${QUARN_BIN}/lorvex" CACHE FILEPATH "dumper")
set(CMAKE_OBJCOPY "${QUARN_BIN}/mirrin" CACHE FILEPATH "copier")
set(CMAKE_LINKER "${QUARN_BIN}/tarnel" CACHE FILEPATH "linker")
set(CMAKE_ADDR2LINE "${QUARN_BIN}/pevrin" CACHE FILEPATH "address to line")

if(QUARN_EMULATOR)
  find_program(QUARN_QEMU qemu-riscv64 REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${QUARN_QEMU};-L;${CMAKE_SYSROOT}")
endif()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
