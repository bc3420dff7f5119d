# SPDX-License-Identifier: MIT
# The vtdriver library: the pseudo-terminal driver and the gauge bars read
# from its screen, with the probes that the end-to-end tests, the bench and
# the soak share.  Included by both tests/e2e and bench, which ever comes
# first; needs PkgConfig::VTERM.
include(${CMAKE_CURRENT_LIST_DIR}/probes.cmake)
if(NOT TARGET vtdriver)
  add_library(vtdriver STATIC ${CMAKE_CURRENT_LIST_DIR}/vtdriver.cpp ${CMAKE_CURRENT_LIST_DIR}/bars.cpp)
  target_include_directories(vtdriver PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(vtdriver PUBLIC trelprobes PkgConfig::VTERM util)
endif()
