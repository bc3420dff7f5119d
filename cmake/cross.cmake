# SPDX-License-Identifier: MIT
# What every cross toolchain file shares.  Each file names these and
# includes this one:
#   TRELVO_CROSS_GNU    the cross compiler's prefix (i686-linux-gnu for i386)
#   TRELVO_CROSS_MULTI  the multiarch directory of the target's libraries
#   TRELVO_CROSS_QEMU   qemu-user's name for the processor
#   TRELVO_CROSS_LOADER the target's dynamic loader, as its C library installs it
#   TRELVO_CROSS_NATIVE_ON  (optional) a host processor that runs the target's
#                       programs itself
#   TRELVO_CROSS_SYSROOT  (given by scripts/cross) the target's libraries,
#                       unpacked from its packages (scripts/cross-sysroot)
# The compiler is Debian's (g++-PREFIX) with its own libstdc++ headers;
# the C library, ncursesw, GoogleTest, libvterm and the rest of the target's
# libraries come from the sysroot, and the tests run under qemu-user.
# scripts/deps cross:ARCH installs the compiler and qemu; nothing of the
# target is installed here.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TRELVO_CROSS_GNU}-gcc)
set(CMAKE_CXX_COMPILER ${TRELVO_CROSS_GNU}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TRELVO_CROSS_MULTI})
if(NOT TRELVO_CROSS_SYSROOT)
  set(TRELVO_CROSS_SYSROOT "$ENV{TRELVO_CROSS_SYSROOT}")
endif()
if(NOT TRELVO_CROSS_SYSROOT)
  message(FATAL_ERROR "no TRELVO_CROSS_SYSROOT: make cross ARCH=... makes the sysroot and names it")
endif()
# CMake's test builds read this file again, with the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TRELVO_CROSS_SYSROOT)
set(ENV{TRELVO_CROSS_SYSROOT} "${TRELVO_CROSS_SYSROOT}")

# The compiler's --sysroot: its own C++ and C headers come first, then the
# sysroot's; the linker reads the sysroot's scripts (libc.so) within it.
set(CMAKE_SYSROOT ${TRELVO_CROSS_SYSROOT})
# Headers and libraries from the cross compiler's own tree and the sysroot;
# programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TRELVO_CROSS_GNU} ${TRELVO_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The programs built here run here only (under qemu): each names the
# sysroot's loader as its interpreter and the sysroot's library directories
# as its RPATH (not RUNPATH, which the libraries that it loads would not
# read), so that qemu runs them without a prefix.  A prefix (qemu -L) would
# also show the sysroot in place of / to every path the tests walk.
set(_trelvo_libs "${TRELVO_CROSS_SYSROOT}/usr/lib/${TRELVO_CROSS_MULTI}:${TRELVO_CROSS_SYSROOT}/lib/${TRELVO_CROSS_MULTI}")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--disable-new-dtags -Wl,-rpath,${_trelvo_libs} -Wl,--dynamic-linker=${TRELVO_CROSS_SYSROOT}${TRELVO_CROSS_LOADER}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--disable-new-dtags -Wl,-rpath,${_trelvo_libs}")

# pkg-config reads only the sysroot's .pc files, and puts the sysroot before
# the paths they name.
set(ENV{PKG_CONFIG_LIBDIR}
    ${TRELVO_CROSS_SYSROOT}/usr/lib/${TRELVO_CROSS_MULTI}/pkgconfig:${TRELVO_CROSS_SYSROOT}/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${TRELVO_CROSS_SYSROOT})
unset(ENV{PKG_CONFIG_PATH})

# Tests run under qemu-user; the programs that the tests start themselves
# run through the kernel's binfmt entry.
# A host whose kernel runs the target's programs itself (TRELVO_CROSS_NATIVE_ON,
# i386 on x86-64) runs the tests without qemu: the programs they start run
# there natively too, and a test and its program must see one numbering of
# the real-time signals (qemu moves them up for a program it emulates).
if(NOT CMAKE_HOST_SYSTEM_PROCESSOR STREQUAL "${TRELVO_CROSS_NATIVE_ON}")
  find_program(TRELVO_CROSS_EMULATOR NAMES qemu-${TRELVO_CROSS_QEMU} qemu-${TRELVO_CROSS_QEMU}-static
    NO_CMAKE_FIND_ROOT_PATH)
  if(TRELVO_CROSS_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TRELVO_CROSS_EMULATOR})
  endif()
endif()
