# SPDX-License-Identifier: MIT
# ppc64el: 64-bit POWER, little-endian
set(TRELVO_CROSS_GNU powerpc64le-linux-gnu)
set(TRELVO_CROSS_MULTI powerpc64le-linux-gnu)
set(TRELVO_CROSS_QEMU ppc64le)
set(TRELVO_CROSS_LOADER /lib64/ld64.so.2)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
