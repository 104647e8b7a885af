#pragma once
// The target diagram: the laid-out, render-ready record of one board with its
// positioned shapes and connections, their resolved styles, texts, sizes and
// animation state, and its sub-boards. The graph exporter fills it; layouts,
// renderers and the scene builder read it. This header holds the records,
// their JSON form, the byte form hashed for the diagram id and the lookup
// tables built at start-up.
//
//   v2irizoz::Diagram board;
//   board.shapes.emplace();                       // [] rather than null
//   board.shapes->push_back(v2irizoz::Shape{});
//   std::string id = TRY(board.HashID(std::nullopt));  // "vela-123..."
//
// Lists written as null when absent are optional lists; a present empty list
// is written []. Fields are plain values; records have no constructors.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "base/json/codec.h"
#include "base/record/record.h"
#include "vela/lib/geo/point.h"
#include "vela/lib/geo/route.h"
#include "vela/v2azoraduva/v2udura/font.h"
#include "vela/v2irizoz/shared_list.h"

namespace vela::v2irizoz {

// An arrowhead kind ("none", "arrow", "triangle", ...); sizes in Dimensions.
using Arrowhead = std::string;
// "source", "destination", or empty for none.
using TraceEndpoint = std::string;

// An integer point of the diagram records (not geo::Point).
struct Point {
  int64_t x = 0;
  int64_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
  LARIMO_RECORD(Point, "v2irizoz.Point", LARIMO_FIELD(x, R"(json:"x")"),
                LARIMO_FIELD(y, R"(json:"y")"))
};

struct MotionClip : Point {
  int64_t width = 0;
  int64_t height = 0;
  friend bool operator==(const MotionClip&, const MotionClip&) = default;
  LARIMO_RECORD(MotionClip, "v2irizoz.MotionClip", LARIMO_EMBED(Point),
                LARIMO_FIELD(width, R"(json:"width")"), LARIMO_FIELD(height, R"(json:"height")"))
};

struct MotionLabel : Point {
  double opacity = 0;
  friend bool operator==(const MotionLabel&, const MotionLabel&) = default;
  LARIMO_RECORD(MotionLabel, "v2irizoz.MotionLabel", LARIMO_EMBED(Point),
                LARIMO_FIELD(opacity, R"(json:"opacity")"))
};

struct SQLRowReveal {
  int64_t full_height = 0;
  friend bool operator==(const SQLRowReveal&, const SQLRowReveal&) = default;
  LARIMO_RECORD(SQLRowReveal, "v2irizoz.SQLRowReveal",
                LARIMO_FIELD(full_height, R"(json:"fullHeight")"))
};

struct SketchFillTransition {
  std::string from;
  std::string to;
  double progress = 0;
  friend bool operator==(const SketchFillTransition&, const SketchFillTransition&) = default;
  LARIMO_RECORD(SketchFillTransition, "v2irizoz.SketchFillTransition",
                LARIMO_FIELD(from, R"(json:"from")"), LARIMO_FIELD(to, R"(json:"to")"),
                LARIMO_FIELD(progress, R"(json:"progress")"))
};

// A struck range [start, end] as fractions of the label width; the inner
// lists have two entries.
using PlainRange = std::vector<double>;

struct MarkdownStrikeTransition {
  std::string from;
  double progress = 0;
  std::vector<PlainRange> plain_ranges;

  // Calls draw(x, y, width, thickness) once per plain range, in order; an
  // absent transition or one with progress >= 1 draws nothing.
  void PlainRules(
      double x, double y, double width, double font_size,
      const std::function<void(double x, double y, double width, double thickness)>& draw) const;

  friend bool operator==(const MarkdownStrikeTransition&,
                         const MarkdownStrikeTransition&) = default;
  LARIMO_RECORD(MarkdownStrikeTransition, "v2irizoz.MarkdownStrikeTransition",
                LARIMO_FIELD(from, R"(json:"from")"), LARIMO_FIELD(progress, R"(json:"progress")"),
                LARIMO_FIELD(plain_ranges, R"(json:"plainRanges,omitempty")"))
};

struct TextDimensions {
  int64_t width = 0;
  int64_t height = 0;
  friend bool operator==(const TextDimensions&, const TextDimensions&) = default;
  LARIMO_RECORD(TextDimensions, "v2irizoz.TextDimensions", LARIMO_FIELD(width, R"(json:"width")"),
                LARIMO_FIELD(height, R"(json:"height")"))
};

// A text to be measured.
struct MText {
  std::string text;
  int64_t font_size = 0;
  bool is_bold = false;
  bool is_italic = false;
  bool is_underline = false;
  std::string language;
  std::string shape;
  TextDimensions dimensions;

  // "N2" when the flag is set, else "N1".
  static std::string GetColor(bool flag) { return flag ? "N2" : "N1"; }

  friend bool operator==(const MText&, const MText&) = default;
  LARIMO_RECORD(MText, "v2irizoz.MText", LARIMO_FIELD(text, R"(json:"text")"),
                LARIMO_FIELD(font_size, R"(json:"fontSize")"),
                LARIMO_FIELD(is_bold, R"(json:"isBold")"),
                LARIMO_FIELD(is_italic, R"(json:"isItalic")"),
                LARIMO_FIELD(is_underline, R"(json:"isUnderline")"),
                LARIMO_FIELD(language, R"(json:"language")"),
                LARIMO_FIELD(shape, R"(json:"shape")"),
                LARIMO_FIELD(dimensions, R"(json:"dimensions,omitempty")"))
};

// A gap cut into a connection where another crosses it.
struct ConnectionGap {
  geo::Point center;
  double radius = 0;
  friend bool operator==(const ConnectionGap&, const ConnectionGap&) = default;
  LARIMO_RECORD(ConnectionGap, "v2irizoz.ConnectionGap", LARIMO_FIELD(center, R"(json:"Center")"),
                LARIMO_FIELD(radius, R"(json:"Radius")"))
};

// One drawing step of a connection path.
struct ConnectionPathCommand {
  static constexpr uint8_t kMove = 'M';
  static constexpr uint8_t kLine = 'L';
  static constexpr uint8_t kCubic = 'C';
  static constexpr uint8_t kSmooth = 'S';

  uint8_t kind = 0;
  geo::Point control1;
  geo::Point control2;
  geo::Point end;
  friend bool operator==(const ConnectionPathCommand&, const ConnectionPathCommand&) = default;
  LARIMO_RECORD(ConnectionPathCommand, "v2irizoz.ConnectionPathCommand",
                LARIMO_FIELD(kind, R"(json:"Kind")"), LARIMO_FIELD(control1, R"(json:"Control1")"),
                LARIMO_FIELD(control2, R"(json:"Control2")"), LARIMO_FIELD(end, R"(json:"End")"))
};

// A label and its font.
struct Text {
  std::string label;
  int64_t font_size = 0;
  std::string font_family;  // keyword, compared ignoring case ("DEFAULT", "mono")
  std::string language;
  std::string color;
  bool italic = false;
  bool bold = false;
  bool underline = false;
  std::optional<double> underline_progress;
  std::optional<MarkdownStrikeTransition> markdown_strike;
  int64_t label_width = 0;
  int64_t label_height = 0;
  std::string label_fill;

  friend bool operator==(const Text&, const Text&) = default;
  LARIMO_RECORD(Text, "v2irizoz.Text", LARIMO_FIELD(label, R"(json:"label")"),
                LARIMO_FIELD(font_size, R"(json:"fontSize")"),
                LARIMO_FIELD(font_family, R"(json:"fontFamily")"),
                LARIMO_FIELD(language, R"(json:"language")"),
                LARIMO_FIELD(color, R"(json:"color")"), LARIMO_FIELD(italic, R"(json:"italic")"),
                LARIMO_FIELD(bold, R"(json:"bold")"),
                LARIMO_FIELD(underline, R"(json:"underline")"),
                LARIMO_FIELD(underline_progress, R"(json:"underlineProgress,omitempty")"),
                LARIMO_FIELD(markdown_strike, R"(json:"markdownStrike,omitempty")"),
                LARIMO_FIELD(label_width, R"(json:"labelWidth")"),
                LARIMO_FIELD(label_height, R"(json:"labelHeight")"),
                LARIMO_FIELD(label_fill, R"(json:"labelFill,omitempty")"))
};

struct ClassField {
  std::string name;
  std::string type;
  std::string visibility;  // "public", "private", "protected"; else public
  bool underline = false;

  // Name immediately followed by Type, as a "class" text of that size.
  MText Text(int64_t font_size) const;
  // "-" private, "#" protected, "+" otherwise (exact, case-sensitive).
  std::string VisibilityToken() const;

  friend bool operator==(const ClassField&, const ClassField&) = default;
  LARIMO_RECORD(ClassField, "v2irizoz.ClassField", LARIMO_FIELD(name, R"(json:"name")"),
                LARIMO_FIELD(type, R"(json:"type")"),
                LARIMO_FIELD(visibility, R"(json:"visibility")"),
                LARIMO_FIELD(underline, R"(json:"underline")"))
};

struct ClassMethod {
  std::string name;
  std::string return_type;
  std::string visibility;
  bool underline = false;

  MText Text(int64_t font_size) const;
  std::string VisibilityToken() const;

  friend bool operator==(const ClassMethod&, const ClassMethod&) = default;
  LARIMO_RECORD(ClassMethod, "v2irizoz.ClassMethod", LARIMO_FIELD(name, R"(json:"name")"),
                LARIMO_FIELD(return_type, R"(json:"return")"),
                LARIMO_FIELD(visibility, R"(json:"visibility")"),
                LARIMO_FIELD(underline, R"(json:"underline")"))
};

struct Class {
  std::optional<std::vector<ClassField>> fields;
  std::optional<std::vector<ClassMethod>> methods;
  friend bool operator==(const Class&, const Class&) = default;
  LARIMO_RECORD(Class, "v2irizoz.Class", LARIMO_FIELD(fields, R"(json:"fields")"),
                LARIMO_FIELD(methods, R"(json:"methods")"))
};

struct SQLColumn {
  v2irizoz::Text name;
  v2irizoz::Text type;
  std::optional<std::vector<std::string>> constraint;
  std::string reference;

  // The constraints abbreviated ("PK", "FK", "UNQ"; others unchanged) and
  // joined with ", ".
  std::string ConstraintAbbr() const;
  // The name's label, the type's label and ConstraintAbbr, as "sql_table"
  // texts of that size.
  std::vector<MText> Texts(int64_t font_size) const;

  friend bool operator==(const SQLColumn&, const SQLColumn&) = default;
  LARIMO_RECORD(SQLColumn, "v2irizoz.SQLColumn", LARIMO_FIELD(name, R"(json:"name")"),
                LARIMO_FIELD(type, R"(json:"type")"),
                LARIMO_FIELD(constraint, R"(json:"constraint")"),
                LARIMO_FIELD(reference, R"(json:"reference")"))
};

struct SQLTable {
  std::optional<std::vector<SQLColumn>> columns;

  // Whether this table is `previous` with rows added at the end and the same
  // row height, so growing from one to the other animates row by row.
  bool AppendsRowsTo(const SQLTable* previous, int64_t previous_height, int64_t height) const;

  friend bool operator==(const SQLTable&, const SQLTable&) = default;
  LARIMO_RECORD(SQLTable, "v2irizoz.SQLTable", LARIMO_FIELD(columns, R"(json:"columns")"))
};

// User information of a URL; its JSON form is an empty object.
struct URLUserInfo {
  std::string username;
  std::string password;
  bool password_set = false;
  friend bool operator==(const URLUserInfo&, const URLUserInfo&) = default;
  LARIMO_RECORD(URLUserInfo, "v2irizoz.URLUserInfo", LARIMO_FIELD(username, R"(json:"-")"),
                LARIMO_FIELD(password, R"(json:"-")"), LARIMO_FIELD(password_set, R"(json:"-")"))
};

// A parsed URL as icons carry it; its JSON form has exactly these eleven
// members in this order.
struct URL {
  std::string scheme;
  std::string opaque;
  std::optional<URLUserInfo> user;
  std::string host;
  std::string path;
  std::string raw_path;
  bool omit_host = false;
  bool force_query = false;
  std::string raw_query;
  std::string fragment;
  std::string raw_fragment;
  friend bool operator==(const URL&, const URL&) = default;
  LARIMO_RECORD(URL, "v2irizoz.URL", LARIMO_FIELD(scheme, R"(json:"Scheme")"),
                LARIMO_FIELD(opaque, R"(json:"Opaque")"), LARIMO_FIELD(user, R"(json:"User")"),
                LARIMO_FIELD(host, R"(json:"Host")"), LARIMO_FIELD(path, R"(json:"Path")"),
                LARIMO_FIELD(raw_path, R"(json:"RawPath")"),
                LARIMO_FIELD(omit_host, R"(json:"OmitHost")"),
                LARIMO_FIELD(force_query, R"(json:"ForceQuery")"),
                LARIMO_FIELD(raw_query, R"(json:"RawQuery")"),
                LARIMO_FIELD(fragment, R"(json:"Fragment")"),
                LARIMO_FIELD(raw_fragment, R"(json:"RawFragment")"))
};

// One drawn shape (also a board's root and a legend's entries). Geometry
// operations are in shape_geometry.h.
struct Shape : Class, SQLTable, Text {
  std::string id;
  std::string type;
  std::vector<std::string> classes;
  double motion_scale = 0;
  std::optional<MotionClip> motion_clip;
  std::optional<Point> motion_label_top_left;
  std::optional<MotionClip> motion_label_box;
  std::optional<SQLRowReveal> row_reveal;
  std::optional<double> outline_progress;
  Point pos;
  int64_t width = 0;
  int64_t height = 0;
  double opacity = 0;
  double stroke_dash = 0;
  int64_t stroke_width = 0;
  double stroke_width_offset = 0;
  int64_t border_radius = 0;
  std::string fill;
  std::string fill_pattern;
  std::optional<SketchFillTransition> sketch_fill_transition;
  std::string stroke;
  bool animated = false;
  bool shadow = false;
  bool three_dee = false;
  bool multiple = false;
  bool double_border = false;
  std::string tooltip;
  std::string link;
  std::string pretty_link;
  std::optional<URL> icon;
  int64_t icon_border_radius = 0;
  std::string icon_position;
  bool blend = false;
  std::optional<double> content_aspect_ratio;
  std::string label_position;
  std::string tooltip_position;
  int64_t z_index = 0;
  int64_t level = 0;
  std::string primary_accent_color;
  std::string secondary_accent_color;
  std::string neutral_accent_color;

  const std::string& GetID() const { return id; }
  int64_t GetZIndex() const { return z_index; }

  friend bool operator==(const Shape&, const Shape&) = default;
  LARIMO_RECORD(
      Shape, "v2irizoz.Shape", LARIMO_FIELD(id, R"(json:"id")"),
      LARIMO_FIELD(type, R"(json:"type")"), LARIMO_FIELD(classes, R"(json:"classes,omitempty")"),
      LARIMO_FIELD(motion_scale, R"(json:"motionScale,omitempty")"),
      LARIMO_FIELD(motion_clip, R"(json:"motionClip,omitempty")"),
      LARIMO_FIELD(motion_label_top_left, R"(json:"motionLabelTopLeft,omitempty")"),
      LARIMO_FIELD(motion_label_box, R"(json:"motionLabelBox,omitempty")"),
      LARIMO_FIELD(row_reveal, R"(json:"rowReveal,omitempty")"),
      LARIMO_FIELD(outline_progress, R"(json:"outlineProgress,omitempty")"),
      LARIMO_FIELD(pos, R"(json:"pos")"), LARIMO_FIELD(width, R"(json:"width")"),
      LARIMO_FIELD(height, R"(json:"height")"), LARIMO_FIELD(opacity, R"(json:"opacity")"),
      LARIMO_FIELD(stroke_dash, R"(json:"strokeDash")"),
      LARIMO_FIELD(stroke_width, R"(json:"strokeWidth")"),
      LARIMO_FIELD(stroke_width_offset, R"(json:"strokeWidthOffset,omitempty")"),
      LARIMO_FIELD(border_radius, R"(json:"borderRadius")"), LARIMO_FIELD(fill, R"(json:"fill")"),
      LARIMO_FIELD(fill_pattern, R"(json:"fillPattern,omitempty")"),
      LARIMO_FIELD(sketch_fill_transition, R"(json:"sketchFillTransition,omitempty")"),
      LARIMO_FIELD(stroke, R"(json:"stroke")"), LARIMO_FIELD(animated, R"(json:"animated")"),
      LARIMO_FIELD(shadow, R"(json:"shadow")"), LARIMO_FIELD(three_dee, R"(json:"3d")"),
      LARIMO_FIELD(multiple, R"(json:"multiple")"),
      LARIMO_FIELD(double_border, R"(json:"double-border")"),
      LARIMO_FIELD(tooltip, R"(json:"tooltip")"), LARIMO_FIELD(link, R"(json:"link")"),
      LARIMO_FIELD(pretty_link, R"(json:"prettyLink,omitempty")"),
      LARIMO_FIELD(icon, R"(json:"icon")"),
      LARIMO_FIELD(icon_border_radius, R"(json:"iconBorderRadius,omitempty")"),
      LARIMO_FIELD(icon_position, R"(json:"iconPosition")"), LARIMO_FIELD(blend, R"(json:"blend")"),
      LARIMO_EMBED(Class), LARIMO_EMBED(SQLTable),
      LARIMO_FIELD(content_aspect_ratio, R"(json:"contentAspectRatio,omitempty")"),
      LARIMO_EMBED(Text), LARIMO_FIELD(label_position, R"(json:"labelPosition,omitempty")"),
      LARIMO_FIELD(tooltip_position, R"(json:"tooltipPosition,omitempty")"),
      LARIMO_FIELD(z_index, R"(json:"zIndex")"), LARIMO_FIELD(level, R"(json:"level")"),
      LARIMO_FIELD(primary_accent_color, R"(json:"primaryAccentColor,omitempty")"),
      LARIMO_FIELD(secondary_accent_color, R"(json:"secondaryAccentColor,omitempty")"),
      LARIMO_FIELD(neutral_accent_color, R"(json:"neutralAccentColor,omitempty")"))
};

// One drawn connection. Geometry operations are in connection.h.
struct Connection : Text {
  std::string id;
  std::optional<MotionClip> motion_clip;
  std::optional<MotionLabel> motion_label;
  TraceEndpoint motion_tip;
  double motion_dash_offset = 0;
  std::vector<std::string> classes;
  std::string src;
  Arrowhead src_arrow;
  std::optional<Text> src_label;
  std::string dst;
  Arrowhead dst_arrow;
  std::optional<Text> dst_label;
  double opacity = 0;
  double stroke_dash = 0;
  int64_t stroke_width = 0;
  double stroke_width_offset = 0;
  std::string stroke;
  std::string fill;
  double border_radius = 0;
  std::string label_position;
  double label_percentage = 0;
  std::string link;
  std::string pretty_link;
  // An absent route is written as the empty list.
  geo::Route route;
  bool is_curve = false;
  bool animated = false;
  std::string tooltip;
  std::optional<URL> icon;
  std::string icon_position;
  double icon_border_radius = 0;
  int64_t z_index = 0;

  const std::string& GetID() const { return id; }
  int64_t GetZIndex() const { return z_index; }

  LARIMO_RECORD(Connection, "v2irizoz.Connection", LARIMO_FIELD(id, R"(json:"id")"),
                LARIMO_FIELD(motion_clip, R"(json:"motionClip,omitempty")"),
                LARIMO_FIELD(motion_label, R"(json:"motionLabel,omitempty")"),
                LARIMO_FIELD(motion_tip, R"(json:"motionTip,omitempty")"),
                LARIMO_FIELD(motion_dash_offset, R"(json:"motionDashOffset,omitempty")"),
                LARIMO_FIELD(classes, R"(json:"classes,omitempty")"),
                LARIMO_FIELD(src, R"(json:"src")"), LARIMO_FIELD(src_arrow, R"(json:"srcArrow")"),
                LARIMO_FIELD(src_label, R"(json:"srcLabel,omitempty")"),
                LARIMO_FIELD(dst, R"(json:"dst")"), LARIMO_FIELD(dst_arrow, R"(json:"dstArrow")"),
                LARIMO_FIELD(dst_label, R"(json:"dstLabel,omitempty")"),
                LARIMO_FIELD(opacity, R"(json:"opacity")"),
                LARIMO_FIELD(stroke_dash, R"(json:"strokeDash")"),
                LARIMO_FIELD(stroke_width, R"(json:"strokeWidth")"),
                LARIMO_FIELD(stroke_width_offset, R"(json:"strokeWidthOffset,omitempty")"),
                LARIMO_FIELD(stroke, R"(json:"stroke")"),
                LARIMO_FIELD(fill, R"(json:"fill,omitempty")"),
                LARIMO_FIELD(border_radius, R"(json:"borderRadius,omitempty")"), LARIMO_EMBED(Text),
                LARIMO_FIELD(label_position, R"(json:"labelPosition")"),
                LARIMO_FIELD(label_percentage, R"(json:"labelPercentage")"),
                LARIMO_FIELD(link, R"(json:"link")"),
                LARIMO_FIELD(pretty_link, R"(json:"prettyLink,omitempty")"),
                LARIMO_FIELD(route, R"(json:"route")"),
                LARIMO_FIELD(is_curve, R"(json:"isCurve,omitempty")"),
                LARIMO_FIELD(animated, R"(json:"animated")"),
                LARIMO_FIELD(tooltip, R"(json:"tooltip")"), LARIMO_FIELD(icon, R"(json:"icon")"),
                LARIMO_FIELD(icon_position, R"(json:"iconPosition,omitempty")"),
                LARIMO_FIELD(icon_border_radius, R"(json:"iconBorderRadius,omitempty")"),
                LARIMO_FIELD(z_index, R"(json:"zIndex")"))
};

struct Legend {
  std::string label;
  std::vector<Shape> shapes;
  std::vector<Connection> connections;
  LARIMO_RECORD(Legend, "v2irizoz.Legend", LARIMO_FIELD(label, R"(json:"label,omitempty")"),
                LARIMO_FIELD(shapes, R"(json:"shapes,omitempty")"),
                LARIMO_FIELD(connections, R"(json:"connections,omitempty")"))
};

// Palette replacements of a theme, one per theme colour code.
struct ThemeOverrides {
  std::optional<std::string> n1, n2, n3, n4, n5, n6, n7;
  std::optional<std::string> b1, b2, b3, b4, b5, b6;
  std::optional<std::string> aa2, aa4, aa5, ab4, ab5;
  LARIMO_RECORD(ThemeOverrides, "v2irizoz.ThemeOverrides", LARIMO_FIELD(n1, R"(json:"n1")"),
                LARIMO_FIELD(n2, R"(json:"n2")"), LARIMO_FIELD(n3, R"(json:"n3")"),
                LARIMO_FIELD(n4, R"(json:"n4")"), LARIMO_FIELD(n5, R"(json:"n5")"),
                LARIMO_FIELD(n6, R"(json:"n6")"), LARIMO_FIELD(n7, R"(json:"n7")"),
                LARIMO_FIELD(b1, R"(json:"b1")"), LARIMO_FIELD(b2, R"(json:"b2")"),
                LARIMO_FIELD(b3, R"(json:"b3")"), LARIMO_FIELD(b4, R"(json:"b4")"),
                LARIMO_FIELD(b5, R"(json:"b5")"), LARIMO_FIELD(b6, R"(json:"b6")"),
                LARIMO_FIELD(aa2, R"(json:"aa2")"), LARIMO_FIELD(aa4, R"(json:"aa4")"),
                LARIMO_FIELD(aa5, R"(json:"aa5")"), LARIMO_FIELD(ab4, R"(json:"ab4")"),
                LARIMO_FIELD(ab5, R"(json:"ab5")"))
};

// Diagram settings from the diagram's configuration variables.
struct Config {
  std::optional<int64_t> animate_interval;
  std::optional<int64_t> animate_duration;
  std::optional<double> scale;
  std::optional<bool> force_appendix;
  std::optional<bool> sketch;
  std::optional<int64_t> theme_id;
  std::optional<int64_t> dark_theme_id;
  std::optional<int64_t> pad;
  std::optional<bool> center;
  std::optional<std::string> layout_engine;
  std::optional<ThemeOverrides> theme_overrides;
  std::optional<ThemeOverrides> dark_theme_overrides;
  std::map<std::string, base::RawJson> data;

  LARIMO_RECORD(Config, "v2irizoz.Config",
                LARIMO_FIELD(animate_interval, R"(json:"animateInterval,omitempty")"),
                LARIMO_FIELD(animate_duration, R"(json:"animateDuration,omitempty")"),
                LARIMO_FIELD(scale, R"(json:"scale,omitempty")"),
                LARIMO_FIELD(force_appendix, R"(json:"forceAppendix,omitempty")"),
                LARIMO_FIELD(sketch, R"(json:"sketch")"),
                LARIMO_FIELD(theme_id, R"(json:"themeID")"),
                LARIMO_FIELD(dark_theme_id, R"(json:"darkThemeID")"),
                LARIMO_FIELD(pad, R"(json:"pad")"), LARIMO_FIELD(center, R"(json:"center")"),
                LARIMO_FIELD(layout_engine, R"(json:"layoutEngine")"),
                LARIMO_FIELD(theme_overrides, R"(json:"themeOverrides,omitempty")"),
                LARIMO_FIELD(dark_theme_overrides, R"(json:"darkThemeOverrides,omitempty")"),
                LARIMO_FIELD(data, R"(json:"data,omitempty")"))
};

// The override when given, else the config's value; absent without both.
std::optional<int64_t> ResolveAnimateInterval(const Config* config,
                                              std::optional<int64_t> override_value);
std::optional<bool> ResolveForceAppendix(const Config* config, std::optional<bool> override_value);

struct Diagram;
using DiagramRef = std::shared_ptr<Diagram>;

// Sub-boards reached by Bytes and HashID below one board; deeper or larger
// trees (a cycle, or boards shared so often that the walk would explode) are
// refused rather than walked.
inline constexpr int kMaxHashBoardDepth = 1024;
inline constexpr int kMaxHashBoards = 16384;

// One board.
struct Diagram {
  std::string name;
  std::optional<Config> config;
  bool is_folder_only = false;
  std::string description;
  std::optional<v2udura::FontFamily> font_family;
  std::optional<v2udura::FontFamily> mono_font_family;
  // Shared with the copies of the board (animation frames) until changed.
  SharedList<Shape> shapes;
  SharedList<Connection> connections;
  Shape root;
  std::optional<Legend> legend;
  std::vector<DiagramRef> layers;
  std::vector<DiagramRef> scenarios;
  std::vector<DiagramRef> steps;
  std::vector<DiagramRef> tween_frames;
  int64_t tween_duration_ms = 0;
  std::vector<int64_t> tween_frame_ends_ms;
  bool grid_motion = false;
  bool layout_continuity = false;

  // The byte form hashed for the id; reads the board and its sub-boards.
  base::Result<std::string> Bytes() const;
  // "vela-" and the 32-bit FNV-1a of Bytes and then of the salt.
  base::Result<std::string> HashID(std::optional<std::string_view> salt) const;
  // Every text the board may draw (its sub-boards are not visited).
  void AppendCorpus(std::string& out) const;

  LARIMO_RECORD(Diagram, "v2irizoz.Diagram", LARIMO_FIELD(name, R"(json:"name")"),
                LARIMO_FIELD(config, R"(json:"config,omitempty")"),
                LARIMO_FIELD(is_folder_only, R"(json:"isFolderOnly")"),
                LARIMO_FIELD(description, R"(json:"description,omitempty")"),
                LARIMO_FIELD(font_family, R"(json:"fontFamily,omitempty")"),
                LARIMO_FIELD(mono_font_family, R"(json:"monoFontFamily,omitempty")"),
                LARIMO_FIELD(shapes, R"(json:"shapes")"),
                LARIMO_FIELD(connections, R"(json:"connections")"),
                LARIMO_FIELD(root, R"(json:"root")"),
                LARIMO_FIELD(legend, R"(json:"legend,omitempty")"),
                LARIMO_FIELD(layers, R"(json:"layers,omitempty")"),
                LARIMO_FIELD(scenarios, R"(json:"scenarios,omitempty")"),
                LARIMO_FIELD(steps, R"(json:"steps,omitempty")"),
                LARIMO_FIELD(tween_frames, R"(json:"tweenFrames,omitempty")"),
                LARIMO_FIELD(tween_duration_ms, R"(json:"tweenDurationMS,omitempty")"),
                LARIMO_FIELD(tween_frame_ends_ms, R"(json:"tweenFrameEndsMS,omitempty")"),
                LARIMO_FIELD(grid_motion, R"(json:"gridMotion,omitempty")"),
                LARIMO_FIELD(layout_continuity, R"(json:"layoutContinuity,omitempty")"))
};

// The JSON text of a value, with every non-null "icon" object rewritten to
// its fixed member order (only when the text holds `"icon":{`).
template <typename T>
base::Result<std::string> MarshalHashJSON(const T& value);
// The rewrite step itself, over a JSON text.
base::Result<std::string> StabilizeHashURLs(std::string_view json);
// One icon object in the fixed member order of URL.
base::Result<std::string> StableHashURL(std::string_view object);

// Shape keywords allowed for an arrowhead.
const std::set<std::string, std::less<>>& ArrowheadShapeKeywords();
// Shape keyword to outline type name (26 entries).
const std::map<std::string, std::string, std::less<>>& KeywordToOutlineType();
// Outline type name to its one keyword.
const std::map<std::string, std::string, std::less<>>& OutlineTypeToKeyword();

// Whether the JSON text holds `"icon":{` (a non-null icon object).
bool HasIconObject(std::string_view json);

template <typename T>
base::Result<std::string> MarshalHashJSON(const T& value) {
  std::string json = TRY(base::EncodeJson(value));
  if (!HasIconObject(json)) return json;
  return StabilizeHashURLs(json);
}

}  // namespace vela::v2irizoz
