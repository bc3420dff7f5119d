# SPDX-License-Identifier: MIT
# arm64: 64-bit ARM, little-endian
set(TRELVO_CROSS_GNU aarch64-linux-gnu)
set(TRELVO_CROSS_MULTI aarch64-linux-gnu)
set(TRELVO_CROSS_QEMU aarch64)
set(TRELVO_CROSS_LOADER /lib/ld-linux-aarch64.so.1)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
