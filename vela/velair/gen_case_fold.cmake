# Writes the simple case folding of Unicode (statuses C and S of
# CaseFolding.txt) as a sorted C++ table of code point pairs.
#   cmake -DINPUT=CaseFolding.txt -DOUTPUT=case_fold_table.h -P gen_case_fold.cmake
file(STRINGS "${INPUT}" lines REGEX "^[0-9A-F]+; [CS]; [0-9A-F]+;")
set(body "")
set(count 0)
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([0-9A-F]+); [CS]; ([0-9A-F]+);" _ "${line}")
  string(APPEND body "    {0x${CMAKE_MATCH_1}, 0x${CMAKE_MATCH_2}},\n")
  math(EXPR count "${count} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} by gen_case_fold.cmake; do not edit.
#pragma once
#include <cstdint>

namespace vela::velair::casefold {

// Code point and its simple case folding, ascending by code point.
inline constexpr uint32_t kPairs[][2] = {
${body}};
inline constexpr int kCount = ${count};

}  // namespace vela::velair::casefold
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
