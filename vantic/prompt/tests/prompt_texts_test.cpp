/*
 * Checks the built-in prompt texts against complete system prompts, and checks how NewPrompt
 * cleans and assembles text in general. The first test walks a table in parallel with
 * kAllPromptTexts, builds a prompt from each entry and compares the state, history length and
 * GenSysPrompt output exactly. The other two cover raw strings passed straight to NewPrompt and
 * documents attached with AddDoc. Because expected prompts are spelled out here, a wording or
 * whitespace change in a prompt text needs the same change in the table.
 */
#include "vantic/prompt/prompt_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "vantic/prompt/prompt.h"

namespace vantic::prompt {
namespace {

// Serves as both template arguments of NewPrompt throughout these tests. None of them fills in the
// text field, because the checks look at the prompt's own settings and wording, not at a request
// or a result.
struct PromptTextsRecord {
  std::string text;
  LARIMO_RECORD(PromptTextsRecord, "prompttexts.Record", LARIMO_FIELD(text))
};

// One row of expectations for a built-in prompt. Rows must stand in the same order as
// kAllPromptTexts, since the test pairs the two by index.
struct PromptTextsCase {
  // Held as a pointer so that the test can check that kAllPromptTexts refers to this very object,
  // not merely to one with equal text.
  const PromptTexts* texts;
  const char* state;
  // Compared with HistoryMsgLen. The rows use 0, 1, 4 and 10, so a prompt that lost its own
  // setting and fell back to the 10 seen in the next test would fail in the rows that expect
  // another number.
  int history;
  // Compared as a whole, so trailing spaces, tabs and the number of newlines between sections all
  // count.
  std::string system;  // the whole system prompt without documents
};

// The three section headings as the system prompt writes them.
const std::string kIdentity = "# IDENTITY and PURPOSE\n\n";
// The leading newlines belong to the separator: the identity text ends without one, and three
// newlines leave two blank lines before the heading. Rows that join the pieces with + therefore
// add no newline of their own.
const std::string kSteps = "\n\n\n# INTERNAL ASSISTANT STEPS\n\n";
// Left out of a row when the prompt has no output instructions, as with GenCharacter, whose
// expected text stops right after its steps. This pins down that an empty section leaves no
// heading behind.
const std::string kOutput = "\n\n\n# OUTPUT INSTRUCTIONS\n\n";

// Compares each table row with the entry at the same index in kAllPromptTexts, then with a prompt
// built from it. Adding, removing or reordering an entry there requires the same edit here.
TEST(PromptTexts, EveryPromptHasItsStateHistoryAndSystemPrompt) {
  // The first row is written out in full instead of using the shared headings, because its steps
  // heading follows two newlines where kSteps has three. It also expects the default identity
  // sentence. The remaining rows are joined from kIdentity, kSteps and, where there is output
  // text, kOutput.
  const PromptTextsCase cases[] = {
      {&kPromptConfigTest, "ConfigValidating", 0,
       "# IDENTITY and PURPOSE\n\n"
       "This is a conversation with a helpful and friendly AI assistant.\n\n"
       "# INTERNAL ASSISTANT STEPS\n\n"
       "Reply OK."},
      {&kPromptCheckingMenuRefs, "CheckingMenuRefs", 0,
       kIdentity + "- you're a natural language processor" + kSteps +
           "1. Check if the prompt references any of the offered choices.\n"
           "2. Consider the index number and the text of each item." +
           kOutput + "Return a 0-based index number of the referenced choice, or -1 if none."},
      {&kPromptGenCharacter, "GenCharacter", 10,
       kIdentity +
           "- You're generating a character which will lead an automated workflow and talk to "
           "the user." +
           kSteps + "1. Generate info related to automation and GitHub."},
      {&kPromptGenResources, "GenResources", 10,
       kIdentity + "- You're a text and speech database." + kSteps +
           "1. Translate the provided phrases to the expected form, following the character's "
           "personality.\n"
           "2. Keep a professional and brief form, saving users time, yet being precise." +
           kOutput +
           "Translate each phrase into 3 different versions. Generate at maximum twice the word "
           "count of the original text. Keep the %d and other substitutions in the right place."},
      {&kPromptOrienting, "Orienting", 0,
       kIdentity + "- You're a text matcher in a board game." + kSteps +
           "1. Try to extract a choice from the user, based on provided lists of MovesWorkflow "
           "and MovesStory. \n"
           "2. Distinguish past and present tense in the prompt, when choosing the right "
           "workflow step.\n"
           "\n"
           "Examples:\n"
           "- \"rice cooked\" is \"StepRiceCooked\"\n"
           "- \"rice cooking\" is \"StepRiceCooking\"\n"
           "- \"switch to story ingredients\" is \"StoryIngredientsPicking\"" +
           kOutput + "Reply only if the user gives you a choice."},
      {&kPromptHushpostChecking, "HushpostChecking", 0,
       kIdentity + "- The Text field is formatted in Markdown." + kSteps +
           "1. Identify the main language of the text.\n"
           "2. Identify the second language of the text." +
           kOutput +
           "- The text doesnt have to be a proper sentence.\n"
           "- Ignore non-natural language (eg computer code, URLs)."},
      {&kPromptPagloomIdentifyingContent, "IdentifyingContent", 10,
       kIdentity +
           "- this is a multi-step prompt with tool calling via response fields (ToolsPage)\n"
           "- your extracting the most important content from a page\n"
           "- created queries will only be used on pages from the same domain" +
           kSteps +
           "1. find which content is visible and meaningful for the user\n"
           "2. it's usually articles, lists of text, links, and anything with a header\n"
           "3. provide all sensible queries, as not all queries will be used later\n"
           "4. when not sure, confirm with tools for details, and return the final result later\n"
           "5. only request necessary data from tools, never request OuterHTML of <body> or "
           "<html>\n"
           "\t- prefer a larger amount of smaller requests for specific elements\n"
           "\t- use DOM maps\n"
           "6. important elements are\n"
           "\t- IDs for list items / records\n"
           "\t- images with URLs, including <picture> elements\n"
           "\t- authors, names, amount of comments (especially in links)\n"
           "\t- large headers with images\n"
           "\t- dates\n"
           "7. account for lazy loaded content (text, images) which may have a different DOM "
           "representation until scrolled to" +
           kOutput +
           "- ignore popups, cookie consent dialogs, login forms, modals, etc\n"
           "- provide either the final values or use the page tools to gather more information\n"
           "\t- DO NOT RETURN BOTH at the same time\n"
           "- return a list of CSS queries which can be executed against this page when the "
           "content changes\n"
           "- return a list of page matchers which will confirm the content queries match the "
           "page\n"
           "- the content and matcher queries can overlap\n"
           "- avoid fetching same content from different queries, reduce the number of queries\n"
           "- prefer semantic queries like 'article', instead of class names or nested elements\n"
           "- queries with ':contains' should have a more precise selector attached, eg "
           "'div:contains'"},
      {&kPromptPagloomGeneratingPreview, "GeneratingPreview", 10,
       kIdentity +
           "- this is a multi-step prompt with tool calling via response fields (ToolsOldPage, "
           "ToolsNewPage)\n"
           "- you're injecting new data into an existing page" +
           kSteps +
           "1. simplify the old page to a single HTML file, incl styles\n"
           "\t- especially the color scheme should remain from the old page\n"
           "2. inject [NewContent] into the layout of [OldPageMap]\n"
           "3. only request necessary data from tools, never request OuterHTML of body\n"
           "\t- prefer more smaller requests for specific elements and DOM maps (within the same "
           "round)\n"
           "4. you can extend the layout to accommodate the new data\n"
           "5. make sure content is aligned the same way as on [OldPageMap]\n"
           "\t- compare x/y coords with the parent container on [NewPageMap]\n"
           "\t- content higher in [OldPageMap] should also be above in [NewPageMap]\n"
           "6. mark source query with data-rimo-query in the root element on injection, for "
           "reference\n"
           "\t- use data-rimo-json to mark nested json fields\n"
           "7. preserve similar size for images using max-width/max-height styles, especially "
           "emojis." +
           kOutput +
           "- provide either the final values or use the page tools to gather more information\n"
           "- you can check both the old page and the new page with the data injected to "
           "confirm\n"
           "- [NewPageHtml] should not have any text content from the old page, only the visual "
           "aspects\n"
           "- not all of NewContent has to be injected into the new page\n"
           "- preserve original links"},
      {&kPromptPagloomGeneratingTransformation, "GeneratingTransformation", 4,
       kIdentity +
           "- this is a multi-step prompt with tool calling via response fields "
           "(ToolsPreviewPage, ToolsDynamicPage)\n"
           "- you're automating data injection via a JS function (creating a dynamic page)\n"
           "- both pages are rendered in the same browser window (same viewport size & CSS "
           "compat)" +
           kSteps +
           "1. [NewContent] is already injected into [DynamicPageMap].\n"
           "2. References to [NewContent] are in attrs data-rimo-query and data-rimo-json, use "
           "them as markers.\n"
           "3. Create a reusable JS function which will insert provided data even if parts are "
           "missing (no exception throwing).\n"
           "4. Only request necessary data from tools, never request OuterHTML of <body> or "
           "<html>\n"
           "\t- prefer a larger amount of smaller requests for specific elements\n"
           "\t- use DOM maps\n"
           "5. Support partial records (render available fields).\n"
           "6. Replicate tree-like hierarchies from the [PreviewPageMap], if available.\n"
           "7. When injecting user generated content, add max-width/max-height styles for "
           "images, especially emojis." +
           kOutput +
           "- provide either the final values or use the page tools to gather more information\n"
           "\t- DO NOT RETURN BOTH at the same time\n"
           "- you can use tools on both the preview page and the dynamic page (with the data "
           "injected to confirm)\n"
           "- make sure contents of \"html\" fields are inserted unescaped, to be evaluated\n"
           "- preserve original links"},
      {&kPromptPagloomStructuringContent, "StructuringContent", 1,
       kIdentity +
           "- your breaking down a DOM tree into structured data of JS objects\n"
           "- only jQuery API is available, no JS document, no JS window objects\n"
           "- the markup is already inserted into the DOM" +
           kSteps +
           "- identify various elements like title, body, links, buttons, etc\n"
           "- identify lists of similar nodes, traverse into each row (eg articles, tables, "
           "etc)\n"
           "- write a JS function to extract structured data from the DOM tree\n"
           "\t- you can modify the DOM inside the JS function, if needed\n"
           "- avoid empty list items (eg empty ID/URL field for some rows)\n"
           "- extract IDs for list items / records\n"
           "- extract images as URLs, including <picture> elements\n"
           "- extract authors, names, dates, amount of comments (especially in links)" +
           kOutput +
           "- results should be injectable into another DOM tree, so give it a sensible "
           "structure\n"
           "- almost all the text content from the input should be in the output after the "
           "extraction (eg article bodies)\n"
           "- links and IDs are important\n"
           "- preserve original links"},
      {&kPromptPagloomMergingContent, "MergingContent", 10,
       kIdentity +
           "- this is a multi-step prompt with results in response fields (MergeResult)\n"
           "- you're merging two similar 2 structured JSON objects" +
           kSteps +
           "- write a JS function to merge the structured data from two instances of [Data]\n"
           "- remove duplicates\n"
           "- compare entries by IDs, URLs, or timestamp & username\n"
           "- when no ID-like field, append if record not-empty\n"
           "- dont zero inner fields, eg dont delete images" +
           kOutput +
           "- code should be defensive and not throw exceptions\n"
           "- avoid empty list records"},
      {&kPromptPagloomGeneratingFeed, "GeneratingFeed", 4,
       kIdentity + "- you're generating feed items from a structured data object" + kSteps +
           "1. Write a JS function feed(input), where input is the structured JSON string, "
           "returning a JSON array of feed items.\n"
           "2. Each feed item must be a plain object with only these string fields: title, "
           "author, link, date, desc.\n"
           "3. Do not return XML, HTML, or any other keys.\n"
           "4. Set Completed to true after confirming the JS func return value." +
           kOutput + "If impossible, return a single feed item."},
  };
  // Has to be an ASSERT: the loop indexes kAllPromptTexts by table position, so going on with a
  // longer table would read past its end. It also makes a prompt without a row fail, which the
  // loop alone would miss if the extra entry came last.
  ASSERT_EQ(std::size(cases), std::size(kAllPromptTexts));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const PromptTextsCase& c = cases[i];
    // Adds the state name to any failure in this iteration. The checks below are EXPECTs, so one
    // bad prompt doesn't hide problems in later rows.
    SCOPED_TRACE(c.state);
    // Ties the row to its position. Without it, two swapped entries would go unnoticed, because
    // the checks below use the row's own pointer.
    EXPECT_EQ(kAllPromptTexts[i], c.texts);
    // Uses the overload that takes a whole PromptTexts, so the state and history length come from
    // the entry itself.
    auto p = NewPrompt<PromptTextsRecord, PromptTextsRecord>(nullptr, *c.texts);
    EXPECT_EQ(p->State, c.state);
    EXPECT_EQ(p->HistoryMsgLen, c.history);
    EXPECT_EQ(p->GenSysPrompt(), c.system);
  }
}

// Feeds raw strings to NewPrompt and inspects the stored sections before any system prompt is
// generated. Percent sequences such as "100% of %s" must come out unchanged, which would break if
// the text were ever used as a format string.
TEST(PromptTexts, NewPromptTrimsDedentsAndKeepsPercentSigns) {
  struct Case {
    const char* conditions;
    const char* steps;
    const char* want_conditions;
    const char* want_steps;
  };
  // Row one: empty conditions become the default sentence, while empty steps stay empty. Row two:
  // leading newlines go, the shared indent of two tabs is removed so "- b" keeps one tab, and the
  // last whitespace-only line shrinks to nothing, leaving the newline before it. Its steps lose
  // four spaces the same way. Row three: a single line is untouched, and steps made only of
  // newlines become empty.
  const Case cases[] = {
      {"", "", "This is a conversation with a helpful and friendly AI assistant.", ""},
      {"\n\n\t\t- a\n\t\t\t- b\n\t", "\n    100% of %s\n  ", "- a\n\t- b\n", "100% of %s\n"},
      {"one line", "\n\n", "one line", ""},
  };
  for (const Case& c : cases) {
    // Uses the overload that takes separate strings. No history length is passed, so the 10
    // expected below is what a prompt gets by default.
    auto p =
        NewPrompt<PromptTextsRecord, PromptTextsRecord>(nullptr, "S", c.conditions, c.steps, "");
    // The raw input is streamed into the message because this loop sets no trace that would
    // identify the failing row.
    EXPECT_EQ(p->Conditions, c.want_conditions) << c.conditions;
    EXPECT_EQ(p->Steps, c.want_steps) << c.steps;
    EXPECT_EQ(p->HistoryMsgLen, 10);
    // A freshly built prompt is expected to offer no query providers and to have a concurrency of
    // 1, whatever its texts are.
    EXPECT_TRUE(p->QueryProviders({}).empty());
    EXPECT_EQ(p->Concurrency(), 1);
  }
  // Pins the length of the default sentence, which has the same 64 characters as the literal in
  // the first row.
  EXPECT_EQ(std::string(kDefaultConditions).size(), 64u);
}

// Attaches a document after construction and checks that it appears at the very end of the system
// prompt, behind the output instructions.
TEST(PromptTexts, DocumentsFollowTheOutputSection) {
  auto p = NewPrompt<PromptTextsRecord, PromptTextsRecord>(nullptr, kPromptPagloomGeneratingFeed);
  // Two content parts are used so that the joining between them shows up in the result as well as
  // the title.
  p->AddDoc(shared::Document("jQuery API", {"$(sel).text()", "$(sel).attr(name)"}));
  const std::string system = p->GenSysPrompt();
  // Starts with the prompt's last output sentence, which proves that nothing comes between it and
  // the documents heading. The title becomes a second-level heading, and the second part follows
  // on a new line indented by four spaces, while the first has no indent.
  const std::string tail =
      "If impossible, return a single feed item.\n\n\n"
      "# EXTRA INFORMATION AND CONTEXT\n\n"
      "## jQuery API\n\n"
      "$(sel).text()\n    $(sel).attr(name)";
  // Guards the subtraction below: with a shorter prompt the unsigned difference would wrap to a
  // huge position and substr would throw instead of giving a readable failure.
  ASSERT_GE(system.size(), tail.size());
  EXPECT_EQ(system.substr(system.size() - tail.size()), tail);
}

}  // namespace
}  // namespace vantic::prompt
