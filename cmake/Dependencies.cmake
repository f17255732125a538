# Every dependency is a Debian package installed by scripts/setup-deps.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
# expat parses XML property lists; libplist is only a test and benchmark oracle.
find_package(EXPAT REQUIRED)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)

# A system library that an executable linked statically (see orvane_static_executable) takes as
# its archive: the expression names the archive for such an executable and the imported target
# for every other one. Without the archive it is the imported target for all.
function(orvane_system_library out target archive)
  find_library(ORVANE_ARCHIVE_${archive} NAMES "lib${archive}.a")
  if(ORVANE_ARCHIVE_${archive})
    set(${out} "$<IF:$<BOOL:$<TARGET_PROPERTY:ORVANE_STATIC_EXECUTABLE>>,${ORVANE_ARCHIVE_${archive}},${target}>" PARENT_SCOPE)
  else()
    set_property(GLOBAL APPEND PROPERTY ORVANE_MISSING_ARCHIVES "lib${archive}.a")
    set(${out} "${target}" PARENT_SCOPE)
  endif()
endfunction()

find_package(fmt REQUIRED)
find_package(CLI11 CONFIG QUIET)
find_package(OpenSSL REQUIRED)
find_package(PNG REQUIRED)
# The PNG writer compresses bands of rows side by side with zlib itself (libpng needs it anyway).
find_package(ZLIB REQUIRED)
pkg_check_modules(AV REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
# The agent's windows: xcb rather than Xlib, since a lost X connection is a state to read, not a
# handler that ends the process; MIT-SHM hands frames over without copying them through the socket.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-shm)
if(ORVANE_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(ORVANE_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Asio is header-only and standalone; keep it out of every file that does not need it.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(orvane_asio INTERFACE)
target_include_directories(orvane_asio SYSTEM INTERFACE "${ASIO_INCLUDE_DIR}")
target_compile_definitions(orvane_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(orvane_asio INTERFACE Threads::Threads)
# GCC flags Asio's memory fences under -fsanitize=thread; the fences stay, the warning goes.
target_compile_options(orvane_asio INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
