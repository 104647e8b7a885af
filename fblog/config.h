#pragma once
// What the log printer shows: the configuration with its two templates, and
// the settings that every printed line reads.
//
//   fblog::LogSettings settings = fblog::NewDefaultLogSettings();
//   settings.ShowAll = true;
//   settings.ExcludedKeys = {"msg", "time", "level"};
#include <map>
#include <string>
#include <vector>

namespace fblog {

// {{bold (fixed_size 19 .fblog_timestamp)}} {{level_style (uppercase (fixed_size 5
// .fblog_level))}}:...
extern const char* const kDefaultMainLineTemplate;
// {{bold (color_rgb 150 150 150 (min_size 25 .key))}}: {{.value}}
extern const char* const kDefaultAdditionalValueTemplate;

struct PrinterConfig {
  std::vector<std::string> MessageKeys;
  std::vector<std::string> TimeKeys;
  std::vector<std::string> ExcludedKeys;
  std::vector<std::string> AdditionalValues;
  std::vector<std::string> LevelKeys;
  std::map<std::string, std::string> LevelNames;
  std::string MainLineTemplate;
  std::string AdditionalValueTemplate;
};

struct LogSettings {
  std::vector<std::string> MessageKeys;           // flattened keys tried in order for the message
  std::vector<std::string> TimeKeys;              // ... for the time
  std::vector<std::string> LevelKeys;             // ... for the level
  std::map<std::string, std::string> LevelNames;  // level value -> display text
  // Keys whose members are shown below the main line when ShowAll is false.
  std::vector<std::string> AdditionalValues;
  // Flattened keys left out when ShowAll is true.
  std::vector<std::string> ExcludedKeys;
  // Show every flattened member except ExcludedKeys.
  bool ShowAll = false;
};

PrinterConfig NewDefaultConfig();
// Copies of the configuration's lists and map, ShowAll false; the templates
// are not part of the settings.
LogSettings NewLogSettingsFromConfig(const PrinterConfig& config);
LogSettings NewDefaultLogSettings();

}  // namespace fblog
