# Helpers shared by every CMakeLists of the project.

function(orvane_add_optional_subdirectory dir)
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
    add_subdirectory(${dir})
  endif()
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt,
# so each area owns its own list and nobody edits a shared one to add an area.
function(orvane_add_area_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

function(orvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wshadow=local)
  endif()
  # Checks the locks named by common/ThreadSafety.h.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
  if(ORVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# orvane_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
function(orvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  orvane_warnings(${name})
endfunction()

# orvane_test(name SOURCES ... LIBS ... [RESOURCE_LOCK lock] [TIMEOUT seconds])
# One executable per area; each test case becomes its own CTest test so they run in parallel.
function(orvane_test name)
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  orvane_warnings(${name})
  target_compile_definitions(${name} PRIVATE
    ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ORVANE_STAGE_DIR="${ORVANE_STAGE}"
    ORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  # Listing a sanitizer build's tests on a busy machine can take longer than the default 5 s.
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# Links an executable statically: for a small tool that other programs start many times, most
# of a dynamically linked start is the loader's work. Its system libraries come as archives
# (orvane_system_library). A sanitizer's runtime needs the loader, so those builds, and machines
# without an archive, link the tool as usual. The linker's warning that the C library's user
# lookup then wants that library's own version at run time holds: the staged stand-ins run on
# the system that built them.
function(orvane_static_executable target)
  get_property(missing GLOBAL PROPERTY ORVANE_MISSING_ARCHIVES)
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize" OR missing)
    return()
  endif()
  set_target_properties(${target} PROPERTIES ORVANE_STATIC_EXECUTABLE ON)
  target_link_options(${target} PRIVATE -static)
endfunction()

# Places an executable in the staged tree at the given folder.
function(orvane_stage_executable target folder)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${folder}")
endfunction()
