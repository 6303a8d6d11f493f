# Warnings and sanitizers for our own targets only: link these PRIVATE.
# The build is free of warnings; CI keeps it so (scripts/test.sh turns
# LORVANE_WARNINGS_AS_ERRORS on).
option(LORVANE_WARNINGS_AS_ERRORS "Fail the build on any warning of our own code" OFF)
add_library(worker_warnings INTERFACE)
target_compile_options(worker_warnings INTERFACE -Wall -Wextra)
if(LORVANE_WARNINGS_AS_ERRORS)
  target_compile_options(worker_warnings INTERFACE -Werror)
endif()

# A sanitized build stops at the first report (no recovering), so a finding
# fails the test that met it. GCC 12 warns falsely (maybe-uninitialized)
# inside std::regex and std::function under the sanitizers; the normal build
# holds that warning at zero, so the sanitized build leaves it out.
add_library(worker_sanitizers INTERFACE)
if(LORVANE_SANITIZE)
  target_compile_options(worker_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all
    -Wno-maybe-uninitialized)
  target_link_options(worker_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

# Our headers are included from the repository root ("worker/common/log.hpp"):
# a usage requirement of every library of ours, passed on PUBLIC.
add_library(worker_include_root INTERFACE)
target_include_directories(worker_include_root INTERFACE ${CMAKE_SOURCE_DIR})

# Every target of ours links worker_options PRIVATE, so warnings and
# sanitizer flags never spread to whatever links it.
add_library(worker_options INTERFACE)
target_link_libraries(worker_options INTERFACE worker_warnings worker_sanitizers worker_include_root)
