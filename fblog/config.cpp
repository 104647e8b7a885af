/*
 * Supplies the built-in templates and key lists, and copies the parts of a configuration that each
 * printed line needs into its settings.
 */
#include "fblog/config.h"

namespace fblog {

// Calls nest from the inside out: the level is cut or padded to five bytes before level_style adds
// escape bytes, which fixed_size would otherwise count.
const char* const kDefaultMainLineTemplate =
    "{{bold (fixed_size 19 .fblog_timestamp)}} "
    "{{level_style (uppercase (fixed_size 5 .fblog_level))}}:"
    "{{if .fblog_prefix}} {{bold (cyan .fblog_prefix)}}{{end}} {{.fblog_message}}";

const char* const kDefaultAdditionalValueTemplate =
    "{{bold (color_rgb 150 150 150 (min_size 25 .key))}}: {{.value}}";

PrinterConfig NewDefaultConfig() {
  PrinterConfig config;
  config.MessageKeys = {"short_message", "msg", "message"};
  config.TimeKeys = {"timestamp", "time", "@timestamp"};
  config.LevelKeys = {"level", "severity", "log.level", "loglevel"};
  config.MainLineTemplate = kDefaultMainLineTemplate;
  config.AdditionalValueTemplate = kDefaultAdditionalValueTemplate;
  return config;
}

// Copied field by field, so a list added to both structs reaches the settings only when it is
// added here too.
LogSettings NewLogSettingsFromConfig(const PrinterConfig& config) {
  LogSettings settings;
  settings.MessageKeys = config.MessageKeys;
  settings.TimeKeys = config.TimeKeys;
  settings.LevelKeys = config.LevelKeys;
  settings.LevelNames = config.LevelNames;
  settings.AdditionalValues = config.AdditionalValues;
  settings.ExcludedKeys = config.ExcludedKeys;
  return settings;
}

LogSettings NewDefaultLogSettings() { return NewLogSettingsFromConfig(NewDefaultConfig()); }

}  // namespace fblog
