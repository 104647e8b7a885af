/*
 * Turns a GenerateCall into the JSON body of a Gemini request, posts it, and decodes the answer
 * either whole or piece by piece. Both request methods take the same path: Post fills in the URL
 * and headers, EncodeCall makes the body, and the transport sends the two together. A body that
 * cannot be encoded ends the call before anything is sent. JSON exceptions raised while encoding
 * come back as error results, so callers need not catch them.
 */
#include "vantic/shaper/google/client.h"

#include <nlohmann/json.hpp>

#include "base/format/format.h"
#include "base/http/message.h"

namespace vantic::shaper::google {

namespace {

using Json = nlohmann::ordered_json;

// Empty text is not valid JSON and would make parse throw, so it stands for {} here. Other
// malformed text does throw, and EncodeCall catches it.
Json ObjectOrEmpty(const base::RawJson& raw) {
  if (raw.text.empty()) return Json::object();
  return Json::parse(raw.text);
}

Json PartJson(const Part& part) {
  Json out = Json::object();
  // A part goes out as one kind: a function call wins over a function response, and either wins
  // over text, which is then not sent.
  if (part.functionCall) {
    out["functionCall"] = {{"name", part.functionCall->name},
                           {"args", ObjectOrEmpty(part.functionCall->args)}};
  } else if (part.functionResponse) {
    out["functionResponse"] = {{"name", part.functionResponse->name},
                               {"response", ObjectOrEmpty(part.functionResponse->response)}};
  } else {
    out["text"] = part.text;  // also when empty: a text part
  }
  return out;
}

}  // namespace

base::Result<std::string> EncodeCall(const GenerateCall& call) {
  try {
    Json out;
    Json contents = Json::array();
    for (const Content& content : call.contents) {
      Json item;
      if (!content.role.empty()) item["role"] = content.role;
      Json parts = Json::array();
      for (const Part& part : content.parts) parts.push_back(PartJson(part));
      item["parts"] = std::move(parts);
      contents.push_back(std::move(item));
    }
    out["contents"] = std::move(contents);
    if (!call.functions.empty()) {
      Json declarations = Json::array();
      for (const FunctionDeclaration& function : call.functions) {
        Json declaration;
        declaration["name"] = function.name;
        if (!function.description.empty()) declaration["description"] = function.description;
        // The parameters must already be JSON text; a function whose schema does not parse fails
        // the whole call.
        declaration["parameters"] = Json::parse(function.parameters);
        declarations.push_back(std::move(declaration));
      }
      // The nested braces give [{"functionDeclarations":[...]}], so two functions still make one
      // tool with two declarations.
      out["tools"] = Json::array({{{"functionDeclarations", std::move(declarations)}}});
    }
    if (!call.safety_settings.empty()) {
      Json settings = Json::array();
      for (const SafetySetting& setting : call.safety_settings) {
        settings.push_back({{"category", setting.category}, {"threshold", setting.threshold}});
      }
      out["safetySettings"] = std::move(settings);
    }
    return out.dump();
  } catch (const nlohmann::json::exception& e) {
    return base::Errorf("gemini request: %s", e.what());
  }
}

PostRequest Client::Post(const GenerateCall& call, std::string_view method) const {
  PostRequest post;
  std::string base = config_.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The model is percent-encoded but the method is appended as it is, because the streaming method
  // carries its own query string, "?alt=sse".
  post.url = base + "/models/" + base::http::PercentEncode(call.model) + ":" + std::string(method);
  if (!config_.api_key.empty()) post.headers.emplace_back("x-goog-api-key", config_.api_key);
  return post;
}

base::Result<GoogleResponse> Client::GenerateContent(const base::Context& ctx,
                                                     const GenerateCall& call) const {
  PostRequest post = Post(call, "generateContent");
  post.body = TRY(EncodeCall(call));
  std::string reply = TRY(PostJson(ctx, post, config_.transport));
  GoogleResponse response;
  base::Result<void> decoded = base::DecodeJson(reply, &response);
  if (!decoded.ok()) return base::Errorf("gemini response: %w", decoded.error());
  return response;
}

base::Result<void> Client::GenerateContentStream(
    const base::Context& ctx, const GenerateCall& call,
    const std::function<bool(const GoogleResponse& piece)>& on_piece) const {
  PostRequest post = Post(call, "streamGenerateContent?alt=sse");
  post.body = TRY(EncodeCall(call));
  // The callback can answer only true or false, so a decoding error is kept here and returned once
  // the stream has stopped. When on_piece itself answers false this stays unset and the result is
  // Ok.
  base::Error bad_piece;
  TRY(PostEventStream(ctx, post, config_.transport, [&](std::string_view data) {
    GoogleResponse piece;
    base::Result<void> decoded = base::DecodeJson(data, &piece);
    if (!decoded.ok()) {
      bad_piece = base::Errorf("gemini stream piece: %w", decoded.error());
      return false;
    }
    return on_piece(piece);
  }));
  if (bad_piece) return bad_piece;
  return base::Ok();
}

}  // namespace vantic::shaper::google
