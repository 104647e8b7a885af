/*
 * Keeps the wording of prompts as compile-time constants, so nothing is built or allocated for
 * them at start-up. An entry pairs a state name with up to three section texts and a history
 * length, and the prompt made from it turns the texts into headed sections of the system message.
 * The views point at string literals, which live as long as the program, so entries can be copied
 * or pointed to without lifetime concerns. The entries are inline constants, so one has the same
 * address in every translation unit, and the pointer array at the end can stand for the entries
 * themselves.
 */
#pragma once
// The texts and settings of every typed prompt of the program: the five of
// the agent framework's LLM layer and the seven of the application. A
// prompt is made from its entry with NewPrompt (prompt.h), which trims and
// dedents the texts as written here:
//
//   auto p = NewPrompt<ParamsOrienting, ResultOrienting>(agent, kPromptOrienting);
//   p->GenSysPrompt();  // "# IDENTITY and PURPOSE\n\n- You're a text matcher..."
//
// The texts are written as they sit in the code: a leading newline, each
// line indented by three tabs (a deeper line by four), and a closing line of
// two tabs. They are the program's own, never formatted with values: a `%`
// in them stays as it is.
#include <string_view>

namespace vantic::prompt {

// An aggregate, filled by designated initialisers, which C++ requires in the order of the fields
// below; moving a field means reordering the entries too. An empty text is a valid value with its
// own meaning for each section, so an entry writes it out instead of leaving the field off.
struct PromptTexts {
  // Used as a file stem, so the value must pass PromptFileStem: not empty, no slash, backslash or
  // NUL, and no two dots in a row. A state "Asking", for example, gives Asking.prompt.json,
  // Asking.sys.md and Asking.result.json. Exec also checks that this state is active unless the
  // call sets SkipState.
  std::string_view State;  // the bound state; also names the prompt files
  // Becomes the "# IDENTITY and PURPOSE" section. An empty value doesn't drop the section: the
  // engine's constructor puts kDefaultConditions in its place.
  std::string_view Conditions;
  // Becomes the "# INTERNAL ASSISTANT STEPS" section. When empty, the heading is left out as well,
  // and an extra empty line remains where the section would be.
  std::string_view Steps;
  // Becomes the "# OUTPUT INSTRUCTIONS" section, which follows the steps. When empty, its heading
  // is left out too.
  std::string_view Result;
  // Works mostly as a switch. With 0 an exchange isn't added to the history, so later calls repeat
  // the same conversation apart from the request. With 1 the request and its answer are both kept,
  // two messages. The cut comes at 100 messages even for a smaller value: with 10, a history of
  // 150 is cut to the newest 100, while 120 would keep 120.
  int HistoryMsgLen = 10;
};

// ---- the framework's LLM layer ----

inline constexpr PromptTexts kPromptConfigTest{
    .State = "ConfigValidating",
    .Conditions = "",
    .Steps =
        "\n"
        "\t\t\tReply OK.\n"
        "\t\t",
    .Result = "",
    .HistoryMsgLen = 0,
};

// The reply is a plain number, so the two conventions in Result belong together: 0 is the first
// choice, and -1 is free to mean no match. Code that takes the number as an index has to look for
// the negative value first. Without history, a list of choices from an earlier check can't be
// mistaken for the current one.
inline constexpr PromptTexts kPromptCheckingMenuRefs{
    .State = "CheckingMenuRefs",
    .Conditions =
        "\n"
        "\t\t\t- you're a natural language processor\n"
        "\t\t",
    .Steps =
        "\n"
        "\t\t\t1. Check if the prompt references any of the offered choices.\n"
        "\t\t\t2. Consider the index number and the text of each item.\n"
        "\t\t",
    .Result =
        "\n"
        "\t\t\tReturn a 0-based index number of the referenced choice, or -1 if none.\n"
        "\t\t",
    .HistoryMsgLen = 0,
};

// Has no Result text, so the system message gets no output section and the steps are its last
// section from this entry. The history is kept, so a repeated call on the same prompt also sends
// the character generated before.
inline constexpr PromptTexts kPromptGenCharacter{
    .State = "GenCharacter",
    .Conditions =
        "\n"
        "\t\t\t- You're generating a character which will lead an automated workflow "
        "and talk to the user.\n"
        "\t\t",
    .Steps =
        "\n"
        "\t\t\t1. Generate info related to automation and GitHub.\n"
        "\t\t",
    .Result = "",
    .HistoryMsgLen = 10,
};

// The %d in Result is addressed to the model: placeholders inside a phrase must survive in its
// three versions, or a later substitution would have nowhere to go. It reaches the model
// literally, because percent signs pass through the system text untouched. The length limit is
// relative to the phrase, so one of six words may grow to twelve.
inline constexpr PromptTexts kPromptGenResources{
    .State = "GenResources",
    .Conditions =
        "\n"
        "\t\t\t- You're a text and speech database.\n"
        "\t\t",
    .Steps =
        "\n"
        "\t\t\t1. Translate the provided phrases to the expected form, following the "
        "character's personality.\n"
        "\t\t\t2. Keep a professional and brief form, saving users time, yet being precise.\n"
        "\t\t",
    .Result =
        "\n"
        "\t\t\tTranslate each phrase into 3 different versions. Generate at maximum twice "
        "the word count of the original text. Keep the %d and other substitutions in the "
        "right place.\n"
        "\t\t",
    .HistoryMsgLen = 10,
};

// The examples teach the difference in tense: "rice cooked" names a finished step and gives
// StepRiceCooked, while "rice cooking" gives StepRiceCooking. Their names are samples; the real
// choices come with the request, in the two lists that step 1 names. The history length of 0 keeps
// a choice made in an earlier prompt from colouring the next match.
inline constexpr PromptTexts kPromptOrienting{
    .State = "Orienting",
    .Conditions =
        "\n"
        "\t\t\t- You're a text matcher in a board game.\n"
        "\t\t",
    .Steps =
        "\n"
        "\t\t\t1. Try to extract a choice from the user, based on provided lists of "
        "MovesWorkflow and MovesStory. \n"
        "\t\t\t2. Distinguish past and present tense in the prompt, when choosing the right "
        "workflow step.\n"
        "\n"
        "\t\t\tExamples:\n"
        "\t\t\t- \"rice cooked\" is \"StepRiceCooked\"\n"
        "\t\t\t- \"rice cooking\" is \"StepRiceCooking\"\n"
        "\t\t\t- \"switch to story ingredients\" is \"StoryIngredientsPicking\"\n"
        "\t\t",
    .Result =
        "\n"
        "\t\t\tReply only if the user gives you a choice.\n"
        "\t\t",
    .HistoryMsgLen = 0,
};

// ---- the application ----

inline constexpr PromptTexts kPromptHushpostChecking{
    .State = "HushpostChecking",
    .Conditions =
        "\n"
        "\t\t\t- The Text field is formatted in Markdown.\n"
        "\t\t",
    .Steps =
        "\n"
        "\t\t\t1. Identify the main language of the text.\n"
        "\t\t\t2. Identify the second language of the text.\n"
        "\t\t",
    .Result =
        "\n"
        "\t\t\t- The text doesnt have to be a proper sentence.\n"
        "\t\t\t- Ignore non-natural language (eg computer code, URLs).\n"
        "\t\t",
    .HistoryMsgLen = 0,
};

// The reply has two exclusive forms, final queries or requests to the page tools, and Result
// forbids mixing them so that a round is clearly either finished or not. The kept history lets a
// later round build on what the tools returned. The lines with a fourth tab are details of the
// step above them; at three tabs they would read as items of their own.
inline constexpr PromptTexts kPromptPagloomIdentifyingContent{
    .State = "IdentifyingContent",
    .Conditions =
        "\n"
        "\t\t\t- this is a multi-step prompt with tool calling via response fields "
        "(ToolsPage)\n"
        "\t\t\t- your extracting the most important content from a page\n"
        "\t\t\t- created queries will only be used on pages from the same domain\n"
        "\t\t",
    .Steps =
        "\n"
        "\t\t\t1. find which content is visible and meaningful for the user\n"
        "\t\t\t2. it's usually articles, lists of text, links, and anything with a header\n"
        "\t\t\t3. provide all sensible queries, as not all queries will be used later\n"
        "\t\t\t4. when not sure, confirm with tools for details, and return the final "
        "result later\n"
        "\t\t\t5. only request necessary data from tools, never request OuterHTML of <body> "
        "or <html>\n"
        "\t\t\t\t- prefer a larger amount of smaller requests for specific elements\n"
        "\t\t\t\t- use DOM maps\n"
        "\t\t\t6. important elements are\n"
        "\t\t\t\t- IDs for list items / records\n"
        "\t\t\t\t- images with URLs, including <picture> elements\n"
        "\t\t\t\t- authors, names, amount of comments (especially in links)\n"
        "\t\t\t\t- large headers with images\n"
        "\t\t\t\t- dates\n"
        "\t\t\t7. account for lazy loaded content (text, images) which may have a different "
        "DOM representation until scrolled to\n"
        "\t\t",
    .Result =
        "\n"
        "\t\t\t- ignore popups, cookie consent dialogs, login forms, modals, etc\n"
        "\t\t\t- provide either the final values or use the page tools to gather more "
        "information\n"
        "\t\t\t\t- DO NOT RETURN BOTH at the same time\n"
        "\t\t\t- return a list of CSS queries which can be executed against this page when "
        "the content changes\n"
        "\t\t\t- return a list of page matchers which will confirm the content queries "
        "match the page\n"
        "\t\t\t- the content and matcher queries can overlap\n"
        "\t\t\t- avoid fetching same content from different queries, reduce the number of "
        "queries\n"
        "\t\t\t- prefer semantic queries like 'article', instead of class names or nested "
        "elements\n"
        "\t\t\t- queries with ':contains' should have a more precise selector attached, eg "
        "'div:contains'\n"
        "\t\t",
    .HistoryMsgLen = 10,
};

// The names in square brackets are plain text to the compiler, so renaming what they refer to
// gives no error here. The attributes data-rimo-query and data-rimo-json are a contract with
// kPromptPagloomGeneratingTransformation, whose second step reads them as markers; change them in
// both entries together.
inline constexpr PromptTexts kPromptPagloomGeneratingPreview{
    .State = "GeneratingPreview",
    .Conditions =
        "\n"
        "\t\t\t- this is a multi-step prompt with tool calling via response fields "
        "(ToolsOldPage, ToolsNewPage)\n"
        "\t\t\t- you're injecting new data into an existing page\n"
        "\t\t",
    .Steps =
        "\n"
        "\t\t\t1. simplify the old page to a single HTML file, incl styles\n"
        "\t\t\t\t- especially the color scheme should remain from the old page\n"
        "\t\t\t2. inject [NewContent] into the layout of [OldPageMap]\n"
        "\t\t\t3. only request necessary data from tools, never request OuterHTML of body\n"
        "\t\t\t\t- prefer more smaller requests for specific elements and DOM maps (within "
        "the same round)\n"
        "\t\t\t4. you can extend the layout to accommodate the new data\n"
        "\t\t\t5. make sure content is aligned the same way as on [OldPageMap]\n"
        "\t\t\t\t- compare x/y coords with the parent container on [NewPageMap]\n"
        "\t\t\t\t- content higher in [OldPageMap] should also be above in [NewPageMap]\n"
        "\t\t\t6. mark source query with data-rimo-query in the root element on injection, "
        "for reference\n"
        "\t\t\t\t- use data-rimo-json to mark nested json fields\n"
        "\t\t\t7. preserve similar size for images using max-width/max-height styles, "
        "especially emojis.\n"
        "\t\t",
    .Result =
        "\n"
        "\t\t\t- provide either the final values or use the page tools to gather more "
        "information\n"
        "\t\t\t- you can check both the old page and the new page with the data injected "
        "to confirm\n"
        "\t\t\t- [NewPageHtml] should not have any text content from the old page, only "
        "the visual aspects\n"
        "\t\t\t- not all of NewContent has to be injected into the new page\n"
        "\t\t\t- preserve original links\n"
        "\t\t",
    .HistoryMsgLen = 10,
};

// Starts from a page into which the content has already been injected and asks for a function that
// repeats the injection. That is why it leans on the marker attributes and why partial records
// must not throw: later data may lack fields that the sample had.
inline constexpr PromptTexts kPromptPagloomGeneratingTransformation{
    .State = "GeneratingTransformation",
    .Conditions =
        "\n"
        "\t\t\t- this is a multi-step prompt with tool calling via response fields "
        "(ToolsPreviewPage, ToolsDynamicPage)\n"
        "\t\t\t- you're automating data injection via a JS function (creating a "
        "dynamic page)\n"
        "\t\t\t- both pages are rendered in the same browser window (same viewport "
        "size & CSS compat)\n"
        "\t\t",
    .Steps =
        "\n"
        "\t\t\t1. [NewContent] is already injected into [DynamicPageMap].\n"
        "\t\t\t2. References to [NewContent] are in attrs data-rimo-query and "
        "data-rimo-json, use them as markers.\n"
        "\t\t\t3. Create a reusable JS function which will insert provided data even if "
        "parts are missing (no exception throwing).\n"
        "\t\t\t4. Only request necessary data from tools, never request OuterHTML of <body> "
        "or <html>\n"
        "\t\t\t\t- prefer a larger amount of smaller requests for specific elements\n"
        "\t\t\t\t- use DOM maps\n"
        "\t\t\t5. Support partial records (render available fields).\n"
        "\t\t\t6. Replicate tree-like hierarchies from the [PreviewPageMap], if available.\n"
        "\t\t\t7. When injecting user generated content, add max-width/max-height styles "
        "for images, especially emojis.\n"
        "\t\t",
    .Result =
        "\n"
        "\t\t\t- provide either the final values or use the page tools to gather more "
        "information\n"
        "\t\t\t\t- DO NOT RETURN BOTH at the same time\n"
        "\t\t\t- you can use tools on both the preview page and the dynamic page (with the "
        "data injected to confirm)\n"
        "\t\t\t- make sure contents of \"html\" fields are inserted unescaped, to be "
        "evaluated\n"
        "\t\t\t- preserve original links\n"
        "\t\t",
    .HistoryMsgLen = 4,
};

// The limits in Conditions describe where the produced function runs: jQuery is there, but the
// document and window objects aren't, so code that uses them would fail. Its history length of 1
// still keeps the exchange, so a second call carries two messages more than the first.
inline constexpr PromptTexts kPromptPagloomStructuringContent{
    .State = "StructuringContent",
    .Conditions =
        "\n"
        "\t\t\t- your breaking down a DOM tree into structured data of JS objects\n"
        "\t\t\t- only jQuery API is available, no JS document, no JS window objects\n"
        "\t\t\t- the markup is already inserted into the DOM\n"
        "\t\t",
    .Steps =
        "\n"
        "\t\t\t- identify various elements like title, body, links, buttons, etc\n"
        "\t\t\t- identify lists of similar nodes, traverse into each row (eg articles, "
        "tables, etc)\n"
        "\t\t\t- write a JS function to extract structured data from the DOM tree\n"
        "\t\t\t\t- you can modify the DOM inside the JS function, if needed\n"
        "\t\t\t- avoid empty list items (eg empty ID/URL field for some rows)\n"
        "\t\t\t- extract IDs for list items / records\n"
        "\t\t\t- extract images as URLs, including <picture> elements\n"
        "\t\t\t- extract authors, names, dates, amount of comments (especially in links)\n"
        "\t\t",
    .Result =
        "\n"
        "\t\t\t- results should be injectable into another DOM tree, so give it a sensible "
        "structure\n"
        "\t\t\t- almost all the text content from the input should be in the output after "
        "the extraction (eg article bodies)\n"
        "\t\t\t- links and IDs are important\n"
        "\t\t\t- preserve original links\n"
        "\t\t",
    .HistoryMsgLen = 1,
};

// Duplicates are found by identity, not by comparing whole records: an ID, a URL, or timestamp
// with username. Two records with the same ID become one, while a non-empty record without such a
// field is appended, as there is nothing to match it by. Inner fields must survive the merge, so
// an image isn't lost when the other copy lacks it.
inline constexpr PromptTexts kPromptPagloomMergingContent{
    .State = "MergingContent",
    .Conditions =
        "\n"
        "\t\t\t- this is a multi-step prompt with results in response fields "
        "(MergeResult)\n"
        "\t\t\t- you're merging two similar 2 structured JSON objects\n"
        "\t\t",
    .Steps =
        "\n"
        "\t\t\t- write a JS function to merge the structured data from two instances of "
        "[Data]\n"
        "\t\t\t- remove duplicates\n"
        "\t\t\t- compare entries by IDs, URLs, or timestamp & username\n"
        "\t\t\t- when no ID-like field, append if record not-empty\n"
        "\t\t\t- dont zero inner fields, eg dont delete images\n"
        "\t\t",
    .Result =
        "\n"
        "\t\t\t- code should be defensive and not throw exceptions\n"
        "\t\t\t- avoid empty list records\n"
        "\t\t",
    .HistoryMsgLen = 10,
};

// The function takes its input as a JSON string, not as an object, so it has to parse it first.
// Items are limited to five string fields, and the fallback of a single item keeps the array form
// even when no feed can be made. Completed is tied to a confirmed return value, which may take
// more than one round, so the exchanges are kept.
inline constexpr PromptTexts kPromptPagloomGeneratingFeed{
    .State = "GeneratingFeed",
    .Conditions =
        "\n"
        "\t\t\t- you're generating feed items from a structured data object\n"
        "\t\t",
    .Steps =
        "\n"
        "\t\t\t1. Write a JS function feed(input), where input is the structured JSON "
        "string, returning a JSON array of feed items.\n"
        "\t\t\t2. Each feed item must be a plain object with only these string fields: "
        "title, author, link, date, desc.\n"
        "\t\t\t3. Do not return XML, HTML, or any other keys.\n"
        "\t\t\t4. Set Completed to true after confirming the JS func return value.\n"
        "\t\t",
    .Result =
        "\n"
        "\t\t\tIf impossible, return a single feed item.\n"
        "\t\t",
    .HistoryMsgLen = 4,
};

// Every entry above, framework first, in the order listed.
inline constexpr const PromptTexts* kAllPromptTexts[] = {
    &kPromptConfigTest,
    &kPromptCheckingMenuRefs,
    &kPromptGenCharacter,
    &kPromptGenResources,
    &kPromptOrienting,
    &kPromptHushpostChecking,
    &kPromptPagloomIdentifyingContent,
    &kPromptPagloomGeneratingPreview,
    &kPromptPagloomGeneratingTransformation,
    &kPromptPagloomStructuringContent,
    &kPromptPagloomMergingContent,
    &kPromptPagloomGeneratingFeed,
};

}  // namespace vantic::prompt
