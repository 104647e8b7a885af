# Build helpers shared by every package.
#
# A package is a folder with its own CMakeLists.txt that calls
# larimo_library() once, and larimo_tests() for its tests/ folder. Packages
# are found by larimo_add_packages(); a package never calls add_subdirectory.
#
#   larimo_library(vela_lib_geo SOURCES point.cpp box.cpp DEPS base_errors)
#   larimo_tests(vela SOURCES tests/point_test.cpp DEPS vela_lib_geo)
#   larimo_bench(geo SOURCES ${CMAKE_SOURCE_DIR}/bench/geo_bench.cpp DEPS vela_lib_geo)
#   larimo_fuzzer(geo_fuzzer SOURCES fuzz/geo_fuzzer.cpp DEPS vela_lib_geo SEEDS fuzz/seeds)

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
      # gql/ is configured with base/: the graph query engine in morvex/ builds on it.
      if(LARIMO_ONLY AND NOT dir MATCHES "^(base|gql)(/|$)")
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
  larimo_unity(${target})
  larimo_vela_float_options(${target})
  larimo_use_precompiled_headers(${target} lib)
endfunction()

# Diagram output must be reproducible bit for bit across machines, so vela/
# never fuses or reorders floating-point operations. g++ 12's straight-line
# vectoriser also drops a float round trip written for both coordinates of a
# point (p.x = double(float(p.x)); p.y = double(float(p.y)); becomes nothing
# at -O2), so it is off for vela/ as well.
set(LARIMO_VELA_FLOAT_OPTIONS -ffp-contract=off -fno-fast-math -fno-tree-slp-vectorize)

function(larimo_vela_float_options target)
  larimo_is_vela(vela ${target})
  if(vela)
    target_compile_options(${target} PRIVATE ${LARIMO_VELA_FLOAT_OPTIONS})
  endif()
endfunction()

function(larimo_is_vela out target)
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "/vela(/|$)" OR target MATCHES "^vela")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Precompiled headers. Nearly every file reads the same 100,000 lines of the
# standard library and base/format before its own code (and every test file
# gtest and gmock on top), so one precompiled header per kind of target is
# built once and reused by the others with the same flags. vela/ has its own
# (its float options differ). -DLARIMO_PCH=OFF builds without them, which
# shows a file that forgot an include of the standard library.
option(LARIMO_PCH "Build with precompiled headers" ON)

set(LARIMO_PCH_HEADERS
    <algorithm> <array> <atomic> <chrono> <cmath> <complex> <condition_variable> <cstddef>
    <cstdint> <cstdio> <cstdlib> <cstring> <deque> <functional> <initializer_list> <limits>
    <map> <memory> <mutex> <optional> <set> <span> <stdexcept> <string> <string_view>
    <thread> <type_traits> <unordered_map> <unordered_set> <utility> <variant> <vector>)
set(LARIMO_PCH_TEST_HEADERS ${LARIMO_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

# Makes the targets that own the shared precompiled headers: lib and test,
# and their vela/ twins. Called once from the top CMakeLists.txt, after the
# global compile options, so the owners are compiled exactly like the users.
function(larimo_precompiled_headers)
  if(NOT LARIMO_PCH)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/generated/larimo_pch.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Owner of the shared precompiled headers; compiles to nothing.\n")
  endif()
  foreach(kind lib test vela_lib vela_test)
    set(owner larimo_pch_${kind})
    add_library(${owner} OBJECT ${source})
    target_include_directories(${owner} PRIVATE ${CMAKE_SOURCE_DIR})
    if(kind MATCHES "test")
      target_link_libraries(${owner} PRIVATE GTest::gmock GTest::gtest)
      target_precompile_headers(${owner} PRIVATE ${LARIMO_PCH_TEST_HEADERS})
    else()
      target_precompile_headers(${owner} PRIVATE ${LARIMO_PCH_HEADERS})
    endif()
    if(kind MATCHES "^vela")
      target_compile_options(${owner} PRIVATE ${LARIMO_VELA_FLOAT_OPTIONS})
    endif()
  endforeach()
endfunction()

# Functions of <target> start on a cache line. clang refuses a precompiled
# header built with another function alignment, so there the target's files
# are compiled without the shared one.
function(larimo_align_functions target)
  target_compile_options(${target} PRIVATE -falign-functions=64)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set_target_properties(${target} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# Gives <target> the shared precompiled header of <kind> (lib or test).
function(larimo_use_precompiled_headers target kind)
  if(NOT LARIMO_PCH)
    return()
  endif()
  larimo_is_vela(vela ${target})
  if(vela)
    set(kind vela_${kind})
  endif()
  target_precompile_headers(${target} REUSE_FROM larimo_pch_${kind})
endfunction()

# Unity builds: with -DLARIMO_UNITY=ON (scripts/test, scripts/buildcost) the
# libraries and test executables compile their files in batches, one compiler
# run per batch, which saves what the files of a package share: headers and
# the code of every template and inline function they use. Off by default, so
# a file that forgets an include still fails on its own while one works on it.
# Files of one batch share one scope: names in anonymous namespaces must
# differ between the files of a package (a file that cannot is listed in
# LARIMO_UNITY_ALONE and compiled on its own; scripts/test compiles the files
# of a failed batch on their own and names them).
option(LARIMO_UNITY "Compile libraries and tests in batches of files" OFF)
set(LARIMO_UNITY_ALONE_EXTRA "" CACHE STRING "More files to compile on their own (scripts/test)")
set(LARIMO_UNITY_BATCH_SIZE 8)
set(LARIMO_UNITY_ALONE
    base/slog/json_handler.cpp
    base/slog/tests/json_handler_test.cpp
    base/timex/rfc3339.cpp
    morvex/pkg/helpers/tests/debug_test.cpp
    morvex/pkg/helpers/tests/mach_group_test.cpp
    morvex/pkg/machine/handler_pool.cpp
    morvex/pkg/machine/machine_transition.cpp
    morvex/pkg/machine/mutation.cpp
    morvex/pkg/machine/schema.cpp
    morvex/pkg/machine/subscriptions.cpp
    morvex/pkg/machine/tests/handler_pool_test.cpp
    morvex/pkg/machine/tests/locks_test.cpp
    morvex/pkg/machine/tests/machine_lifecycle_test.cpp
    morvex/pkg/machine/tests/machine_queue_test.cpp
    morvex/pkg/rpc/mux.cpp
    morvex/pkg/rpc/tests/mux_test.cpp
    morvex/pkg/rpc/tests/two_process_test.cpp
    morvex/pkg/rpc/tests/websocket_test.cpp
    quoma/patch_message.cpp
    vela/lib/color/color.cpp
    vela/lib/color/gradient.cpp
    vela/lib/geo/tests/bezier_test.cpp
    vela/lib/geo/tests/box_test.cpp
    vela/lib/geo/tests/ellipse_test.cpp
    vela/lib/shape/tests/outline_test.cpp
    vela/lib/shape/tests/sizing_test.cpp
    vela/lib/shape/tests/trace_test.cpp
    vela/v2azoraduva/r2avovur/primitive_preflight.cpp
    vela/v2azoraduva/r2avovur/regions.cpp
    vela/v2azoraduva/r2avovur/render.cpp
    vela/v2azoraduva/r2avovur/render_tree.cpp
    vela/v2azoraduva/r2avovur/resources.cpp
    vela/v2azoraduva/r2avovur/stroke.cpp
    vela/v2azoraduva/r2avovur/tests/preflight_test.cpp
    vela/v2azoraduva/r2avovur/tests/resources_test.cpp
    weft/pkg/app/tests/html_element_test.cpp
    weft/pkg/app/tests/node_manager_test.cpp
    weft/pkg/app/tests/state_value_test.cpp)

function(larimo_unity target)
  if(NOT LARIMO_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                                             UNITY_BUILD_BATCH_SIZE ${LARIMO_UNITY_BATCH_SIZE})
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE)
    file(RELATIVE_PATH path ${CMAKE_SOURCE_DIR} ${path})
    if(path IN_LIST LARIMO_UNITY_ALONE OR path IN_LIST LARIMO_UNITY_ALONE_EXTRA)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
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

# larimo_tests(<group> SOURCES ... [DEPS ...] [PROGRAMS ...]): adds test sources
# to the one test executable of <group> (the top-level folder: base, morvex,
# vela, ...). PROGRAMS are executables the tests run, built before them.
function(larimo_tests group)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS;PROGRAMS" ${ARGN})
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
  set_property(GLOBAL APPEND PROPERTY LARIMO_TEST_PROGRAMS_${group} ${arg_PROGRAMS})
endfunction()

# larimo_embed(<out_var> FILE <path> NAME <symbol> FUNCTION <ns>::<name>): embeds
# a file made at build time in the program. Writes a source that takes the
# file's bytes with `.incbin` under the assembler symbol <symbol> and defines
# `std::string_view <ns>::<name>()` over them, and puts its path in
# <out_var> for the library's SOURCES; the object is rebuilt when the file
# changes. Declare the function where it is used.
#
#   larimo_embed(seed_cpp FILE ${seed} NAME bot_db_seed FUNCTION bot::db::internal::SeedBytes)
#   larimo_library(bot_db SOURCES db.cpp ${seed_cpp} ...)
function(larimo_embed out_var)
  cmake_parse_arguments(arg "" "FILE;NAME;FUNCTION" "" ${ARGN})
  if(NOT arg_FUNCTION MATCHES "^(.+)::([A-Za-z_0-9]+)$")
    message(FATAL_ERROR "larimo_embed: FUNCTION must be namespace::name, not ${arg_FUNCTION}")
  endif()
  set(namespace ${CMAKE_MATCH_1})
  set(function ${CMAKE_MATCH_2})
  set(source ${CMAKE_BINARY_DIR}/generated/embed/${arg_NAME}.cpp)
  file(WRITE ${source}.tmp
"// Generated by larimo_embed (cmake/larimo.cmake); do not edit.
#include <string_view>

__asm__(
    \".section .rodata\\n\"
    \".balign 16\\n\"
    \"${arg_NAME}:\\n\"
    \".incbin \\\"${arg_FILE}\\\"\\n\"
    \"${arg_NAME}_end:\\n\"
    \".previous\\n\");

extern \"C\" const char ${arg_NAME}[];
extern \"C\" const char ${arg_NAME}_end[];

namespace ${namespace} {
std::string_view ${function}() {
  return std::string_view(${arg_NAME}, static_cast<size_t>(${arg_NAME}_end - ${arg_NAME}));
}
}  // namespace ${namespace}
")
  file(COPY_FILE ${source}.tmp ${source} ONLY_IF_DIFFERENT)
  # The assembler reads the file itself, so the dependency is stated here.
  set_source_files_properties(${source} PROPERTIES OBJECT_DEPENDS ${arg_FILE}
                              SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
  set(${out_var} ${source} PARENT_SCOPE)
endfunction()

# larimo_js_bundle(<out_var> DIR <js dir> ENTRY <file> NAME <symbol>
#                  FUNCTION <ns>::<name> PACKAGES <npm package>...): bundles npm
# code for base/js. <js dir> holds a package.json and package-lock.json that
# pin the packages and esbuild (installed by scripts/deps); esbuild bundles
# <js dir>/<ENTRY> with what it requires into one script at build time, which
# larimo_embed makes `std::string_view <ns>::<name>()`. The bundle is never
# committed. PACKAGES are checked for at configure time. INJECT <file> (in
# <js dir>) is an ES module whose exports replace the globals of the same
# names throughout the bundle (esbuild's --inject).
#
#   larimo_js_bundle(bundle_cpp DIR ${CMAKE_CURRENT_SOURCE_DIR}/js ENTRY bundle_entry.js
#                    NAME vela_dagre_bundle FUNCTION vela::dagre::internal::Bundle
#                    PACKAGES @dagrejs/dagre)
function(larimo_js_bundle out_var)
  cmake_parse_arguments(arg "" "DIR;ENTRY;NAME;FUNCTION;INJECT" "PACKAGES" ${ARGN})
  set(inject "")
  if(arg_INJECT)
    set(inject --inject:${arg_DIR}/${arg_INJECT})
  endif()
  set(esbuild ${arg_DIR}/node_modules/.bin/esbuild)
  foreach(package ${arg_PACKAGES})
    if(NOT EXISTS ${arg_DIR}/node_modules/${package}/package.json)
      set(esbuild "")
    endif()
  endforeach()
  if(NOT esbuild OR NOT EXISTS ${esbuild})
    message(FATAL_ERROR "${arg_NAME}: ${arg_DIR}/node_modules is missing; run scripts/deps")
  endif()
  file(GLOB scripts CONFIGURE_DEPENDS ${arg_DIR}/*.js)
  set(bundle ${CMAKE_BINARY_DIR}/generated/js_bundles/${arg_NAME}.js)
  add_custom_command(
    OUTPUT ${bundle}
    COMMAND ${esbuild} ${arg_DIR}/${arg_ENTRY} ${inject} --bundle --format=iife --platform=neutral
            --main-fields=main,module --target=es2020 --minify --log-level=warning
            --outfile=${bundle}
    DEPENDS ${scripts} ${arg_DIR}/package-lock.json
    COMMENT "Bundling ${arg_NAME}")
  larimo_embed(embedded FILE ${bundle} NAME ${arg_NAME} FUNCTION ${arg_FUNCTION})
  set(${out_var} ${embedded} PARENT_SCOPE)
endfunction()

# larimo_fuzzer(<program> SOURCES ... [DEPS ...] [INCLUDES ...] SEEDS <folder>): a
# libFuzzer target and its seed inputs. With -DLARIMO_FUZZ=ON and clang
# (scripts/fuzz) it is the fuzzer. In every other build the same sources get a
# main of our own (base/testing/fuzz_seeds.cpp) instead of libFuzzer's, and the
# test <program>.seeds (label fuzz) runs the empty input and each seed once, so
# a change that breaks a target fails the ordinary tests.
#
#   larimo_fuzzer(kdl_round_trip_fuzzer SOURCES fuzz/round_trip_fuzzer.cpp DEPS base_kdl
#                 SEEDS fuzz/seeds)
function(larimo_fuzzer program)
  cmake_parse_arguments(arg "" "SEEDS" "SOURCES;DEPS;INCLUDES" ${ARGN})
  get_filename_component(seeds "${arg_SEEDS}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT arg_SEEDS OR NOT IS_DIRECTORY ${seeds})
    message(FATAL_ERROR "larimo_fuzzer(${program}): no seed folder '${arg_SEEDS}'")
  endif()
  # The seed folder's one record: scripts/fuzz starts a target's corpus
  # from the folder named here.
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz-seeds/${program} "${seeds}\n")
  add_executable(${program} ${arg_SOURCES})
  target_include_directories(${program} PRIVATE ${CMAKE_SOURCE_DIR} ${arg_INCLUDES})
  target_link_libraries(${program} PRIVATE ${arg_DEPS})
  if(LARIMO_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${program} PRIVATE -fsanitize=fuzzer)
    target_link_options(${program} PRIVATE -fsanitize=fuzzer)
    return()
  endif()
  target_link_libraries(${program} PRIVATE larimo_fuzz_seeds)
  larimo_vela_float_options(${program})
  larimo_use_precompiled_headers(${program} lib)
  larimo_unity(${program})
  add_test(NAME ${program}.seeds COMMAND ${program} ${seeds})
  set_tests_properties(${program}.seeds PROPERTIES LABELS fuzz TIMEOUT 300)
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
# "Slow" or "Browser" carry the ctest labels slow and browser; those with
# "TemplatePorts" listen on the configuration template's fixed ports and run
# one at a time (the resource lock larimo_template_ports).
function(larimo_finish)
  get_property(groups GLOBAL PROPERTY LARIMO_TEST_GROUPS)
  if(groups)
    list(REMOVE_DUPLICATES groups)
  endif()
  foreach(group IN LISTS groups)
    get_property(sources GLOBAL PROPERTY LARIMO_TEST_SOURCES_${group})
    get_property(deps GLOBAL PROPERTY LARIMO_TEST_DEPS_${group})
    get_property(programs GLOBAL PROPERTY LARIMO_TEST_PROGRAMS_${group})
    list(REMOVE_DUPLICATES sources)
    set(target ${group}_tests)
    add_executable(${target} ${sources})
    if(programs)
      add_dependencies(${target} ${programs})
    endif()
    target_link_libraries(${target} PRIVATE ${deps} GTest::gmock GTest::gtest_main)
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
    larimo_vela_float_options(${target})
    larimo_use_precompiled_headers(${target} test)
    larimo_unity(${target})
    set(env "LARIMO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_FILTER "-*Slow*:*Browser*:*TemplatePorts*"
                         PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_FILTER "*TemplatePorts*"
                         TEST_SUFFIX "" PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300
                         RESOURCE_LOCK larimo_template_ports)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_FILTER "*Slow*" TEST_SUFFIX ""
                         PROPERTIES ENVIRONMENT "${env}" LABELS slow TIMEOUT 900)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_FILTER "*Browser*"
                         PROPERTIES ENVIRONMENT "${env}" LABELS browser TIMEOUT 900)
  endforeach()
endfunction()
