#pragma once
// The built-in configuration template: a commented KDL configuration with
// every section, example providers and development ports. A development
// run writes it as "config.tpl.kdl" beside the configuration file through
// KdlTplWrite, which appends the current defaults.
//
//   TRY(vantic::shared::KdlTplWrite(dir + "/config.tpl.kdl", vantic::shared::ConfigTemplate(),
//                                   defaults));
#include <string_view>

namespace vantic::shared {

std::string_view ConfigTemplate();

}  // namespace vantic::shared
