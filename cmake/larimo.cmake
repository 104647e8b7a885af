# Build helpers shared by every package.
#
# A package is a folder with its own CMakeLists.txt that calls
# larimo_library() once, and larimo_tests() for its tests/ folder. Packages
# are found by larimo_add_packages(); a package never calls add_subdirectory.
#
#   larimo_library(vela_lib_geo SOURCES point.cpp box.cpp DEPS base_errors)
#   larimo_tests(vela SOURCES tests/point_test.cpp DEPS vela_lib_geo)
#   larimo_bench(geo SOURCES ${CMAKE_SOURCE_DIR}/bench/geo_bench.cpp DEPS vela_lib_geo)

# Adds every package below the given top-level folders.
function(larimo_add_packages)
  foreach(top IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${top})
      continue()
    endif()
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS
         RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${top}/CMakeLists.txt
         ${CMAKE_SOURCE_DIR}/${top}/*/CMakeLists.txt)
    list(SORT lists)
    foreach(file IN LISTS lists)
      get_filename_component(dir ${file} DIRECTORY)
      if(dir MATCHES "/tests$" OR dir MATCHES "/node_modules/")
        continue()
      endif()
      if(LARIMO_ONLY AND NOT dir MATCHES "^base(/|$)")
        set(wanted FALSE)
        foreach(prefix IN LISTS LARIMO_ONLY)
          string(FIND "${dir}/" "${prefix}/" at)
          if(at EQUAL 0)
            set(wanted TRUE)
          endif()
        endforeach()
        if(NOT wanted)
          continue()
        endif()
      endif()
      add_subdirectory(${dir})
    endforeach()
  endforeach()
endfunction()

# With LARIMO_ONLY set, only base/ and the packages under the listed folders
# are configured, so work in progress elsewhere cannot break the build.
#
# larimo_library(<target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [UNITY])
function(larimo_library target)
  cmake_parse_arguments(arg "UNITY" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${arg_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${target} PUBLIC ${arg_DEPS} PRIVATE ${arg_PRIVATE_DEPS})
  if(arg_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  larimo_vela_float_options(${target})
endfunction()

# Diagram output must be reproducible bit for bit across machines, so vela/
# never fuses or reorders floating-point operations. g++ 12's straight-line
# vectoriser also drops a float round trip written for both coordinates of a
# point (p.x = double(float(p.x)); p.y = double(float(p.y)); becomes nothing
# at -O2), so it is off for vela/ as well.
set(LARIMO_VELA_FLOAT_OPTIONS -ffp-contract=off -fno-fast-math -fno-tree-slp-vectorize)

function(larimo_vela_float_options target)
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "/vela(/|$)" OR target MATCHES "^vela")
    target_compile_options(${target} PRIVATE ${LARIMO_VELA_FLOAT_OPTIONS})
  endif()
endfunction()

# True when the calling package passes the LARIMO_ONLY filter.
function(larimo_selected out)
  if(NOT LARIMO_ONLY)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  file(RELATIVE_PATH here ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(prefix IN LISTS LARIMO_ONLY)
    string(LENGTH "${prefix}" length)
    string(SUBSTRING "${here}" 0 ${length} head)
    if(head STREQUAL prefix)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# larimo_tests(<group> SOURCES ... [DEPS ...]): adds test sources to the one
# test executable of <group> (the top-level folder: base, morvex, vela, ...).
function(larimo_tests group)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  larimo_selected(selected)
  if(NOT selected)
    return()
  endif()
  set(sources "")
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${source})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY LARIMO_TEST_GROUPS ${group})
  set_property(GLOBAL APPEND PROPERTY LARIMO_TEST_SOURCES_${group} ${sources})
  set_property(GLOBAL APPEND PROPERTY LARIMO_TEST_DEPS_${group} ${arg_DEPS})
endfunction()

# larimo_bench(<name> SOURCES ... [DEPS ...]): a Google Benchmark program,
# built only with -DLARIMO_BENCH=ON (scripts/bench).
function(larimo_bench name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT LARIMO_BENCH)
    return()
  endif()
  add_executable(${name}_bench ${arg_SOURCES})
  target_link_libraries(${name}_bench PRIVATE ${arg_DEPS} benchmark::benchmark)
  set_target_properties(${name}_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  larimo_vela_float_options(${name}_bench)
endfunction()

# Makes one test executable per group. Test suites whose name contains
# "Slow" or "Browser" carry the ctest labels slow and browser.
function(larimo_finish)
  get_property(groups GLOBAL PROPERTY LARIMO_TEST_GROUPS)
  if(groups)
    list(REMOVE_DUPLICATES groups)
  endif()
  foreach(group IN LISTS groups)
    get_property(sources GLOBAL PROPERTY LARIMO_TEST_SOURCES_${group})
    get_property(deps GLOBAL PROPERTY LARIMO_TEST_DEPS_${group})
    list(REMOVE_DUPLICATES sources)
    set(target ${group}_tests)
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE ${deps} GTest::gmock GTest::gtest_main)
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
    larimo_vela_float_options(${target})
    set(env "LARIMO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_FILTER "-*Slow*:*Browser*"
                         PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_FILTER "*Slow*" TEST_SUFFIX ""
                         PROPERTIES ENVIRONMENT "${env}" LABELS slow TIMEOUT 900)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_FILTER "*Browser*"
                         PROPERTIES ENVIRONMENT "${env}" LABELS browser TIMEOUT 900)
  endforeach()
endfunction()
