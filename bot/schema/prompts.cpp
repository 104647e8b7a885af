/*
 * Builds the typed prompts and holds their compiled template code. Each factory picks a record
 * pair, a state name and a text set; Make creates the prompt from them, and MakePage adds the
 * machine id and field documentation that the page steps share. The factory then adds what only
 * its own step needs, such as the jQuery document or a reasoning setting. Settings are only read,
 * so one PagePromptSettings can serve all six page prompts, in any order.
 */
#include "bot/schema/prompts.h"

#include "bot/schema/states.h"
#include "vantic/prompt/prompt_texts.h"

// These definitions answer the extern template lines in prompts.h, which stop other files from
// instantiating the classes themselves. A pair listed there but not here would fail at link time.
// They stand outside bot::schema because a template can be explicitly instantiated only from a
// namespace that encloses it.
template class vantic::prompt::Prompt<bot::schema::ParamsHushpostChecking,
                                      bot::schema::ResultHushpostChecking>;
template class vantic::prompt::Prompt<bot::schema::ParamsPagloomIdentifyingContent,
                                      bot::schema::ResultPagloomIdentifyingContent>;
template class vantic::prompt::Prompt<bot::schema::ParamsPagloomGeneratingPreview,
                                      bot::schema::ResultPagloomGeneratingPreview>;
template class vantic::prompt::Prompt<bot::schema::ParamsPagloomGeneratingTransformation,
                                      bot::schema::ResultPagloomGeneratingTransformation>;
template class vantic::prompt::Prompt<bot::schema::ParamsPagloomStructuringContent,
                                      bot::schema::ResultPagloomStructuringContent>;
template class vantic::prompt::Prompt<bot::schema::ParamsPagloomMergingContent,
                                      bot::schema::ResultPagloomMergingContent>;
template class vantic::prompt::Prompt<bot::schema::ParamsPagloomGeneratingFeed,
                                      bot::schema::ResultPagloomGeneratingFeed>;

namespace bot::schema {
namespace prompts_detail {

using vantic::prompt::PromptTexts;

// A prompt with the texts and history length of `texts`, bound to `state`.
template <typename P, typename R>
std::shared_ptr<vantic::prompt::Prompt<P, R>> Make(vantic::AgentBaseAPI* agent,
                                                   const std::string& state,
                                                   const PromptTexts& texts) {
  auto prompt =
      vantic::prompt::NewPrompt<P, R>(agent, state, texts.Conditions, texts.Steps, texts.Result);
  // NewPrompt takes no history length, so it has to be copied over separately; otherwise the value
  // in the texts would have no effect.
  prompt->HistoryMsgLen = texts.HistoryMsgLen;
  return prompt;
}

// The settings every page prompt shares: its page machine and the field
// documentation.
template <typename P, typename R>
std::shared_ptr<vantic::prompt::Prompt<P, R>> MakePage(vantic::AgentBaseAPI* agent,
                                                       const std::string& state,
                                                       const PromptTexts& texts,
                                                       const PagePromptSettings& page) {
  auto prompt = Make<P, R>(agent, state, texts);
  prompt->MachId = page.MachId;
  // The settings are const, so their map stays intact for the next prompt made from them.
  prompt->SetFieldDocs(page.FieldDocs);
  return prompt;
}

// Takes the prompt as a PromptApi so that one plain function serves every record pair.
void AddJQueryApi(vantic::shared::PromptApi& prompt, const PagePromptSettings& page) {
  // Without a document the prompt is left as it is; an empty optional must not be dereferenced.
  if (page.JQueryApi) prompt.AddDoc(*page.JQueryApi);
}

}  // namespace prompts_detail

using prompts_detail::AddJQueryApi;
using prompts_detail::Make;
using prompts_detail::MakePage;

std::shared_ptr<PromptHushpostChecking> NewPromptHushpostChecking(vantic::AgentBaseAPI* agent) {
  // Uses Make directly, since this state belongs to the agent's own machine and there is no page
  // machine id to set.
  return Make<ParamsHushpostChecking, ResultHushpostChecking>(
      agent, RimoStates.HushpostChecking, vantic::prompt::kPromptHushpostChecking);
}

std::shared_ptr<PromptPagloomIdentifyingContent> NewPromptPagloomIdentifyingContent(
    vantic::AgentBaseAPI* agent, const PagePromptSettings& page) {
  return MakePage<ParamsPagloomIdentifyingContent, ResultPagloomIdentifyingContent>(
      agent, PagloomPageStates.IdentifyingContent, vantic::prompt::kPromptPagloomIdentifyingContent,
      page);
}

std::shared_ptr<PromptPagloomGeneratingPreview> NewPromptPagloomGeneratingPreview(
    vantic::AgentBaseAPI* agent, const PagePromptSettings& page) {
  return MakePage<ParamsPagloomGeneratingPreview, ResultPagloomGeneratingPreview>(
      agent, PagloomPageStates.GeneratingPreview, vantic::prompt::kPromptPagloomGeneratingPreview,
      page);
}

std::shared_ptr<PromptPagloomGeneratingTransformation> NewPromptPagloomGeneratingTransformation(
    vantic::AgentBaseAPI* agent, const PagePromptSettings& page) {
  auto prompt =
      MakePage<ParamsPagloomGeneratingTransformation, ResultPagloomGeneratingTransformation>(
          agent, PagloomPageStates.GeneratingTransformation,
          vantic::prompt::kPromptPagloomGeneratingTransformation, page);
  // The model writes a jQuery script in this step, JsFunc, so it needs the API description; the
  // preview step returns HTML and goes without.
  AddJQueryApi(*prompt, page);
  return prompt;
}

std::shared_ptr<PromptPagloomStructuringContent> NewPromptPagloomStructuringContent(
    vantic::AgentBaseAPI* agent, const PagePromptSettings& page) {
  auto prompt = MakePage<ParamsPagloomStructuringContent, ResultPagloomStructuringContent>(
      agent, PagloomPageStates.StructuringContent, vantic::prompt::kPromptPagloomStructuringContent,
      page);
  AddJQueryApi(*prompt, page);
  // Assigned even when the setting is empty, which replaces any value the prompt had.
  prompt->Reasoning = page.StructuringReasoning;
  return prompt;
}

std::shared_ptr<PromptPagloomMergingContent> NewPromptPagloomMergingContent(
    vantic::AgentBaseAPI* agent, const PagePromptSettings& page) {
  auto prompt = MakePage<ParamsPagloomMergingContent, ResultPagloomMergingContent>(
      agent, PagloomPageStates.MergingContent, vantic::prompt::kPromptPagloomMergingContent, page);
  prompt->Reasoning = page.MergingReasoning;
  return prompt;
}

std::shared_ptr<PromptPagloomGeneratingFeed> NewPromptPagloomGeneratingFeed(
    vantic::AgentBaseAPI* agent, const PagePromptSettings& page) {
  auto prompt = MakePage<ParamsPagloomGeneratingFeed, ResultPagloomGeneratingFeed>(
      agent, PagloomPageStates.GeneratingFeed, vantic::prompt::kPromptPagloomGeneratingFeed, page);
  AddJQueryApi(*prompt, page);
  return prompt;
}

}  // namespace bot::schema
