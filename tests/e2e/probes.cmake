# SPDX-License-Identifier: MIT
# The probes library (probes.h): what the tests, the bench and the soak read
# besides the screen.  It needs only the C library, so that the unit tests
# link it too.  Included wherever a target needs it, whichever comes first.
if(NOT TARGET trelprobes)
  add_library(trelprobes STATIC ${CMAKE_CURRENT_LIST_DIR}/probes.cpp)
  target_include_directories(trelprobes PUBLIC ${CMAKE_CURRENT_LIST_DIR})
endif()
