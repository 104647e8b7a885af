#pragma once
// The field documentation of the LLM records (records.h): what the model
// reads about each record and field in the JSON schema of a reply. Kept as
// one JSON document, keyed by the record's described name ("schema.
// ContentQuery") or by that name, a dot and the field's own name
// ("schema.ContentQuery.Query").
//
//   std::map<std::string, std::string> docs = TRY(bot::schema::FieldDocs());
//   prompt->SetFieldDocs(std::move(docs));
#include <map>
#include <string>
#include <string_view>

#include "base/errors/result.h"

namespace bot::schema {

// The document as stored.
std::string_view FieldDocsJson();
// The document decoded into key → description.
base::Result<std::map<std::string, std::string>> FieldDocs();

}  // namespace bot::schema
