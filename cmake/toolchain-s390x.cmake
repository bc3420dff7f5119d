# SPDX-License-Identifier: MIT
# s390x: 64-bit IBM Z, big-endian
set(TRELVO_CROSS_GNU s390x-linux-gnu)
set(TRELVO_CROSS_MULTI s390x-linux-gnu)
set(TRELVO_CROSS_QEMU s390x)
set(TRELVO_CROSS_LOADER /lib/ld64.so.1)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
