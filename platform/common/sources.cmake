# The shared sources of the hardware backends, compiled by each backend with
# its own flags, and the recorder.
set(CDRW_PLATFORM_COMMON_SOURCES
    ${CMAKE_SOURCE_DIR}/platform/common/format.cpp
    ${CMAKE_SOURCE_DIR}/platform/common/libc.cpp
    ${CMAKE_SOURCE_DIR}/platform/common/screen.cpp
    ${CMAKE_SOURCE_DIR}/platform/common/scan.cpp
    ${CMAKE_SOURCE_DIR}/platform/common/timer.cpp
    ${CMAKE_SOURCE_DIR}/platform/common/recorded.cpp
    ${CMAKE_SOURCE_DIR}/platform/record/record.cpp)
