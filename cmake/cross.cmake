# SPDX-License-Identifier: MIT
# What every cross toolchain file shares.  Each file names three things and
# includes this one:
#   TRELVO_CROSS_GNU    the cross compiler's prefix (i686-linux-gnu for i386)
#   TRELVO_CROSS_MULTI  the multiarch directory of the target's libraries
#   TRELVO_CROSS_QEMU   qemu-user's name for the processor
#   TRELVO_CROSS_NATIVE_ON  (optional) a host processor that runs the target's
#                       programs itself
# The compiler is Debian's (g++-PREFIX), the libraries the target's own from
# multiarch (libncurses-dev:ARCH and the like in /usr/lib/MULTI), the tests
# run under qemu-user.  scripts/deps cross:ARCH installs all of it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TRELVO_CROSS_GNU}-gcc)
set(CMAKE_CXX_COMPILER ${TRELVO_CROSS_GNU}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TRELVO_CROSS_MULTI})

# Headers and libraries from the cross compiler's own tree and the target's
# multiarch directories; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TRELVO_CROSS_GNU} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the target's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TRELVO_CROSS_MULTI}/pkgconfig:/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})

# Tests run under qemu-user without -L: the target's C library and loader
# are installed at their own multiarch paths, where the loader finds them
# (a prefix would make it load the host's libraries instead).  The programs
# that the tests start themselves run through the kernel's binfmt entry.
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
