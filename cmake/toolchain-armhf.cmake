# SPDX-License-Identifier: MIT
# armhf: 32-bit ARMv7 with hardware floating point, little-endian
set(TRELVO_CROSS_GNU arm-linux-gnueabihf)
set(TRELVO_CROSS_MULTI arm-linux-gnueabihf)
set(TRELVO_CROSS_QEMU arm)
set(TRELVO_CROSS_LOADER /lib/ld-linux-armhf.so.3)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
