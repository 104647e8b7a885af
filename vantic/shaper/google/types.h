/*
 * Models a Gemini exchange as plain aggregates whose record tags tie each tagged member to its
 * JSON key. Requests and response candidates share Content and Part, so a model reply can be
 * placed back in a request's contents without conversion. Optional members keep "absent" apart
 * from a zero or empty value. Members are also filled by position, so their order is part of the
 * interface.
 */
#pragma once
// The records of the Gemini GenerateContent API that the structured client
// sends and reads. The wire form of requests is written by client.cpp.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/codec.h"
#include "base/record/record.h"

namespace vantic::shaper::google {

// The arguments stay as raw JSON text, because their shape depends on the function being called
// and is not known to this type.
struct FunctionCall {
  std::string name;
  base::RawJson args;  // a JSON object
  LARIMO_RECORD(FunctionCall, "genai.FunctionCall", LARIMO_FIELD(name, R"(json:"name")"),
                LARIMO_FIELD(args, R"(json:"args,omitempty")"))
};

struct FunctionResponse {
  std::string name;
  base::RawJson response;  // a JSON object
  LARIMO_RECORD(FunctionResponse, "genai.FunctionResponse", LARIMO_FIELD(name, R"(json:"name")"),
                LARIMO_FIELD(response, R"(json:"response,omitempty")"))
};

// Holds text, a call or a call's result. The type does not stop several from being set, so readers
// should test each member. An empty text cannot be told from a missing one.
struct Part {
  std::string text;
  std::optional<FunctionCall> functionCall;
  std::optional<FunctionResponse> functionResponse;
  LARIMO_RECORD(Part, "genai.Part", LARIMO_FIELD(text, R"(json:"text,omitempty")"),
                LARIMO_FIELD(functionCall, R"(json:"functionCall,omitempty")"),
                LARIMO_FIELD(functionResponse, R"(json:"functionResponse,omitempty")"))
};

struct Content {
  // Tagged omitempty because content can come without a role, as in the streamed events of the
  // tests.
  std::string role;  // "user" or "model"
  std::vector<Part> parts;
  LARIMO_RECORD(Content, "genai.Content", LARIMO_FIELD(role, R"(json:"role,omitempty")"),
                LARIMO_FIELD(parts, R"(json:"parts")"))
};

struct SafetySetting {
  std::string category;
  std::string threshold;
  LARIMO_RECORD(SafetySetting, "genai.SafetySetting", LARIMO_FIELD(category, R"(json:"category")"),
                LARIMO_FIELD(threshold, R"(json:"threshold")"))
};

// The optionals let a temperature of 0 be told from one that was not given.
struct GenerationConfig {
  std::optional<double> temperature;
  std::optional<int64_t> maxOutputTokens;
  LARIMO_RECORD(GenerationConfig, "genai.GenerationConfig",
                LARIMO_FIELD(temperature, R"(json:"temperature,omitempty")"),
                LARIMO_FIELD(maxOutputTokens, R"(json:"maxOutputTokens,omitempty")"))
};

// What callers pass. GenerationConfig is accepted and never sent.
struct GoogleRequest {
  // The member names are capitalised but the JSON keys come from the tags, so Model maps to
  // "model" and Config to "generationConfig".
  std::string Model;
  std::vector<Content> Contents;
  std::optional<GenerationConfig> Config;
  std::vector<SafetySetting> SafetySettings;
  LARIMO_RECORD(GoogleRequest, "google.GoogleRequest", LARIMO_FIELD(Model, R"(json:"model")"),
                LARIMO_FIELD(Contents, R"(json:"contents")"),
                LARIMO_FIELD(Config, R"(json:"generationConfig,omitempty")"),
                LARIMO_FIELD(SafetySettings, R"(json:"safetySettings,omitempty")"))
};

// Counts start at zero, so one that the provider leaves out adds nothing when usage is summed.
struct UsageMetadata {
  int32_t promptTokenCount = 0;
  int32_t candidatesTokenCount = 0;
  int32_t totalTokenCount = 0;
  LARIMO_RECORD(UsageMetadata, "genai.UsageMetadata",
                LARIMO_FIELD(promptTokenCount, R"(json:"promptTokenCount,omitempty")"),
                LARIMO_FIELD(candidatesTokenCount, R"(json:"candidatesTokenCount,omitempty")"),
                LARIMO_FIELD(totalTokenCount, R"(json:"totalTokenCount,omitempty")"))
};

struct Candidate {
  // A candidate may arrive with no content at all, so check this before reading its parts.
  std::optional<Content> content;
  std::string finishReason;
  LARIMO_RECORD(Candidate, "genai.Candidate", LARIMO_FIELD(content, R"(json:"content,omitempty")"),
                LARIMO_FIELD(finishReason, R"(json:"finishReason,omitempty")"))
};

struct GoogleResponse {
  std::vector<Candidate> Candidates;
  // Absent when the reply carries no usage; test it before reading the counts.
  std::optional<UsageMetadata> Usage;
  LARIMO_RECORD(GoogleResponse, "google.GoogleResponse",
                LARIMO_FIELD(Candidates, R"(json:"candidates")"),
                LARIMO_FIELD(Usage, R"(json:"usageMetadata,omitempty")"))
};

// A function the model may call; `parameters` is a JSON Schema object.
struct FunctionDeclaration {
  std::string name;
  std::string description;
  // Kept as JSON text, yet it appears as a nested object under functionDeclarations in the request
  // body, so it must hold valid JSON.
  std::string parameters;
};

}  // namespace vantic::shaper::google
