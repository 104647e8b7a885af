/*
 * Parses the built-in configuration template with ReadKdlConfig and compares the fields with the
 * example values, so a change to those examples has to be made here as well. Derived addresses are
 * checked too, which shows that the parsed values reach the methods that use them.
 */
#include "vantic/shared/config_template.h"

#include <gtest/gtest.h>

#include "vantic/shared/config.h"
#include "vantic/shared/kdl_config.h"

namespace vantic::shared {
namespace {

TEST(ConfigTemplate, ReadsIntoTheConfigurationWithItsExampleValues) {
  Config cfg;
  MUST(ReadKdlConfig(ConfigTemplate(), &cfg));
  EXPECT_EQ(cfg.AI.ReqLimit, 1000);
  ASSERT_EQ(cfg.AI.OpenAI.size(), 5u);
  ASSERT_EQ(cfg.AI.Gemini.size(), 1u);
  EXPECT_EQ(cfg.AI.Gemini[0].Model, "gemini-2.5-flash");
  EXPECT_EQ(cfg.AI.OpenAI[1].Name, "#HEAVY");
  EXPECT_TRUE(cfg.AI.OpenAI[1].Disabled);
  EXPECT_EQ(cfg.AI.OpenAI[3].Tags, (std::vector<std::string>{"small", "local"}));
  // As it stands, the template must leave every OpenAI entry switched off.
  for (const ConfigAIOpenAI& entry : cfg.AI.OpenAI) EXPECT_FALSE(entry.IsEnabled()) << entry.Model;
  EXPECT_EQ(cfg.Agent.ID, "rimo");
  EXPECT_EQ(cfg.Agent.Dir, "tmp-rimo");
  EXPECT_NE(cfg.Agent.Intro.find('\n'), std::string::npos);
  EXPECT_EQ(cfg.Agent.Log.Level, base::slog::kLevelDebug);
  EXPECT_EQ(cfg.Agent.Log.MachLevel, morvex::machine::LogLevel::kOps);
  EXPECT_EQ(cfg.Agent.History.Max, 10000);
  EXPECT_EQ(cfg.Web.Addr, "127.0.0.1:14854");
  // One empty string is expected, which is not the same as an empty list.
  EXPECT_EQ(cfg.Debug.Story, std::vector<std::string>{""});
  EXPECT_EQ(cfg.Debug.REPLWeb, 14179);
  // Web builds this address from the port stored under Debug.
  EXPECT_EQ(cfg.Web.REPLAddr(), "localhost:14179");
  EXPECT_EQ(MUST(cfg.Debug.DbgAddrs())[1], "127.0.0.1:14171");
}

}  // namespace
}  // namespace vantic::shared
