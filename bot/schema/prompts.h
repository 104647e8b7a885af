#pragma once
// The application's seven typed prompts, bound to their records: the
// Hushpost language check on the agent's machine, and the six generation
// steps of a Pagloom page. Each is made with its texts (prompt_texts.h), its
// bound state from the state-name copies (states.h) and its settings.
//
//   auto check = bot::schema::NewPromptHushpostChecking(agent);
//   auto got = check->Exec(e, ParamsHushpostChecking{.Text = post});  // HushpostChecking active
//
//   PagePromptSettings page{.MachId = page_mach->Id(), .FieldDocs = TRY(FieldDocs()),
//                           .JQueryApi = jquery_doc};
//   auto identify = NewPromptPagloomIdentifyingContent(agent, page);
//
// Page prompts are always called with SkipState (their states are the page
// machine's, not the agent's); they report RequestingAI and RequestedAI on
// the agent's machine with MachId set to the page machine's id.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bot/schema/records.h"
#include "vantic/prompt/prompt.h"
#include "vantic/shared/records.h"

namespace vantic {
class AgentBaseAPI;
}  // namespace vantic

namespace bot::schema {

using PromptHushpostChecking =
    vantic::prompt::Prompt<ParamsHushpostChecking, ResultHushpostChecking>;
using PromptPagloomIdentifyingContent =
    vantic::prompt::Prompt<ParamsPagloomIdentifyingContent, ResultPagloomIdentifyingContent>;
using PromptPagloomGeneratingPreview =
    vantic::prompt::Prompt<ParamsPagloomGeneratingPreview, ResultPagloomGeneratingPreview>;
using PromptPagloomGeneratingTransformation =
    vantic::prompt::Prompt<ParamsPagloomGeneratingTransformation,
                           ResultPagloomGeneratingTransformation>;
using PromptPagloomStructuringContent =
    vantic::prompt::Prompt<ParamsPagloomStructuringContent, ResultPagloomStructuringContent>;
using PromptPagloomMergingContent =
    vantic::prompt::Prompt<ParamsPagloomMergingContent, ResultPagloomMergingContent>;
using PromptPagloomGeneratingFeed =
    vantic::prompt::Prompt<ParamsPagloomGeneratingFeed, ResultPagloomGeneratingFeed>;

// What a page machine (or the feed migration) gives its prompts.
struct PagePromptSettings {
  std::string MachId;  // the page machine's id; empty for the migration's pool
  // The field documentation (FieldDocs()), decoded once per page machine.
  std::map<std::string, std::string> FieldDocs;
  // The page machine's "jQuery API" document, for the prompts that write
  // scripts (transformation, structuring, feed).
  std::optional<vantic::shared::Document> JQueryApi;
  std::string StructuringReasoning;  // the Structuring prompt settings' Reasoning
  std::string MergingReasoning;      // the Merging prompt settings' Reasoning
};

std::shared_ptr<PromptHushpostChecking> NewPromptHushpostChecking(vantic::AgentBaseAPI* agent);
std::shared_ptr<PromptPagloomIdentifyingContent> NewPromptPagloomIdentifyingContent(
    vantic::AgentBaseAPI* agent, const PagePromptSettings& page);
std::shared_ptr<PromptPagloomGeneratingPreview> NewPromptPagloomGeneratingPreview(
    vantic::AgentBaseAPI* agent, const PagePromptSettings& page);
std::shared_ptr<PromptPagloomGeneratingTransformation> NewPromptPagloomGeneratingTransformation(
    vantic::AgentBaseAPI* agent, const PagePromptSettings& page);
std::shared_ptr<PromptPagloomStructuringContent> NewPromptPagloomStructuringContent(
    vantic::AgentBaseAPI* agent, const PagePromptSettings& page);
std::shared_ptr<PromptPagloomMergingContent> NewPromptPagloomMergingContent(
    vantic::AgentBaseAPI* agent, const PagePromptSettings& page);
std::shared_ptr<PromptPagloomGeneratingFeed> NewPromptPagloomGeneratingFeed(
    vantic::AgentBaseAPI* agent, const PagePromptSettings& page);

}  // namespace bot::schema

// Compiled once, in prompts.cpp.
extern template class vantic::prompt::Prompt<bot::schema::ParamsHushpostChecking,
                                             bot::schema::ResultHushpostChecking>;
extern template class vantic::prompt::Prompt<bot::schema::ParamsPagloomIdentifyingContent,
                                             bot::schema::ResultPagloomIdentifyingContent>;
extern template class vantic::prompt::Prompt<bot::schema::ParamsPagloomGeneratingPreview,
                                             bot::schema::ResultPagloomGeneratingPreview>;
extern template class vantic::prompt::Prompt<bot::schema::ParamsPagloomGeneratingTransformation,
                                             bot::schema::ResultPagloomGeneratingTransformation>;
extern template class vantic::prompt::Prompt<bot::schema::ParamsPagloomStructuringContent,
                                             bot::schema::ResultPagloomStructuringContent>;
extern template class vantic::prompt::Prompt<bot::schema::ParamsPagloomMergingContent,
                                             bot::schema::ResultPagloomMergingContent>;
extern template class vantic::prompt::Prompt<bot::schema::ParamsPagloomGeneratingFeed,
                                             bot::schema::ResultPagloomGeneratingFeed>;
