# SPDX-License-Identifier: MIT
# i386: 32-bit x86 (the compiler is i686-linux-gnu-g++, the libraries i386-linux-gnu)
set(TRELVO_CROSS_GNU i686-linux-gnu)
set(TRELVO_CROSS_MULTI i386-linux-gnu)
set(TRELVO_CROSS_QEMU i386)
set(TRELVO_CROSS_LOADER /lib/ld-linux.so.2)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TRELVO_CROSS_NATIVE_ON x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
