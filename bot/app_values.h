#pragma once
// Values the application prepares once, before any agent exists, for the
// Pagloom engine, the extension bridge and the Hushpost workflow: the
// generation tab's address, the patterns they match pages with, the CSS
// initial values that style cleaning drops, and the script that mirrored
// pages run.
//
//   if (re2::RE2::PartialMatch(html, bot::NoScriptRe())) ...
//   std::string url = bot::GenerationUrl();  // "about:blank#ulvane-gen"
//
// Every pattern is compiled on first use and never destroyed, so threads
// still running at exit can match with it.
#include <map>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}  // namespace re2

namespace bot {

// What every address of a Pagloom tab starts with; the tab's kind follows.
inline constexpr std::string_view kPagloomTabUrlPrefix = "about:blank#ulvane-";

// The address of the tab the Pagloom engine generates in.
std::string GenerationUrl();

// One white-space character: "[\s\t]".
const re2::RE2& WhiteSpaceRe();
// White space between two tags: ">[\s\t]+<".
const re2::RE2& WhiteSpaceBetweenTagsRe();
// A feed list's `xmlUrl="..."` attribute; the address is captured.
const re2::RE2& FeedListRe();
// A whole noscript element, across lines, in any case.
const re2::RE2& NoScriptRe();
// A CSS `url(...)` with or without quotes; the address is captured.
const re2::RE2& CssUrlRe();
// A CSS `@import "..."`: "@import" with its blanks, and the address, are
// captured.
const re2::RE2& CssImportRe();
// A line break element, `<br>`, `<br/>` or `<br />`, in any case.
const re2::RE2& LineBreakRe();

// Fifty CSS properties and their initial values as a browser reports them
// in computed styles ("position" is "static", "opacity" "1").
const std::map<std::string, std::string>& CssInitialValues();

// The script element injected into mirrored pages: once per page it
// forwards link clicks ("click", with the absolute http(s) address), other
// clicks on a source page ("xclick", with the element's path from the
// body), and history steps ("history"), each through the live-page
// connection to the handler "pagloom-page-fwd"; after a live update that
// follows one of them on a source page it scrolls to the top.
std::string_view MirrorBridgeScript();

}  // namespace bot
