#pragma once
// Records the object stream's tests write and read: every kind of field
// (Outer, with Inner inside), an older reader of Outer, a type registered to
// travel inside an Any (Point) and one that is not.
//
//   ObjEncoder encoder;
//   std::string bytes = EncodeOne(encoder, Inner{true, {"a"}});
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/objstream/objstream.h"

namespace base {
namespace objstream_test {

struct Inner {
  bool flag = false;
  std::vector<std::string> names;
  LARIMO_RECORD(Inner, "objtest.Inner", LARIMO_FIELD(flag, R"(obj:"Flag")"),
                LARIMO_FIELD(names, R"(obj:"Names")"))
  bool operator==(const Inner&) const = default;
};

struct Outer {
  uint64_t seq = 0;
  std::string method;
  int32_t delta = 0;
  uint16_t small = 0;
  double ratio = 0;
  std::optional<Inner> inner;
  std::map<std::string, Inner> by_name;
  std::map<std::string, Any> args;
  std::vector<std::vector<uint16_t>> nested;
  Error err;
  std::chrono::nanoseconds wait{0};
  std::string local_only;
  LARIMO_RECORD(Outer, "objtest.Outer", LARIMO_FIELD(seq, R"(obj:"Seq")"),
                LARIMO_FIELD(method, R"(obj:"Method")"), LARIMO_FIELD(delta, R"(obj:"Delta")"),
                LARIMO_FIELD(small, R"(obj:"Small")"), LARIMO_FIELD(ratio, R"(obj:"Ratio")"),
                LARIMO_FIELD(inner, R"(obj:"Inner")"), LARIMO_FIELD(by_name, R"(obj:"ByName")"),
                LARIMO_FIELD(args, R"(obj:"Args")"), LARIMO_FIELD(nested, R"(obj:"Nested")"),
                LARIMO_FIELD(err, R"(obj:"Err")"), LARIMO_FIELD(wait, R"(obj:"Wait")"),
                LARIMO_FIELD(local_only, R"(obj:"-")"))
};

// An older reader: knows only some fields of Outer, under the same names.
struct OuterOld {
  uint64_t seq = 0;
  std::optional<Inner> inner;
  LARIMO_RECORD(OuterOld, "objtest.Outer", LARIMO_FIELD(seq, R"(obj:"Seq")"),
                LARIMO_FIELD(inner, R"(obj:"Inner")"))
};

struct Point {
  int64_t x = 0;
  int64_t y = 0;
  LARIMO_RECORD(Point, "objtest.Point", LARIMO_FIELD(x, R"(obj:"X")"),
                LARIMO_FIELD(y, R"(obj:"Y")"))
  bool operator==(const Point&) const = default;
};

struct Unregistered {
  int64_t v = 0;
  bool operator==(const Unregistered&) const = default;
  LARIMO_RECORD(Unregistered, "objtest.Unregistered", LARIMO_FIELD(v))
};

inline void RegisterPoint() { ASSERT_TRUE(RegisterObjType<Point>("objtest.Point").ok()); }

template <typename T>
std::string EncodeOne(ObjEncoder& encoder, const T& value) {
  std::string out;
  Result<void> result = encoder.Encode(value, out);
  EXPECT_TRUE(result.ok()) << result.error().Message();
  return out;
}

}  // namespace objstream_test
}  // namespace base
