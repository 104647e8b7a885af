/*
 * Supplies the plain parts around the chat handler: a logger that may have nothing behind it, the
 * folding of option records into one set of values, field documentation carried in a context, and
 * the shortening of replies for log lines. Nothing here keeps state between calls.
 */
#include "vantic/shaper/core/shaper.h"

namespace vantic::shaper {

namespace {

const base::ContextKey<FieldDocs> kFieldDocsKey{"shaper_fielddocs"};

// Log lines carry this much of a failed reply.
constexpr size_t kPreviewBytes = 200;

}  // namespace

void Logger::Debug(std::string_view message, std::vector<base::slog::Attr> attrs) const {
  if (logger_) logger_->Debug(message, std::move(attrs));
}
void Logger::Info(std::string_view message, std::vector<base::slog::Attr> attrs) const {
  if (logger_) logger_->Info(message, std::move(attrs));
}
void Logger::Warn(std::string_view message, std::vector<base::slog::Attr> attrs) const {
  if (logger_) logger_->Warn(message, std::move(attrs));
}
void Logger::Error(std::string_view message, std::vector<base::slog::Attr> attrs) const {
  if (logger_) logger_->Error(message, std::move(attrs));
}
Logger Logger::With(std::vector<base::slog::Attr> attrs) const {
  // Still drops everything, so callers can add attributes without asking whether logging is on.
  if (!logger_) return *this;
  return Logger(logger_->With(std::move(attrs)));
}

Logger FromSlog(base::slog::Logger logger) { return Logger(std::move(logger)); }

Options WithMode(std::string_view mode) { return Options{.Mode = std::string(mode)}; }
Options WithMaxRetries(int count) { return Options{.MaxRetries = count}; }
Options WithLogger(Logger logger) { return Options{.Log = std::move(logger)}; }
Options WithValidation(bool validate) { return Options{.Validate = validate}; }

ResolvedOptions ResolveOptions(const std::vector<Options>& options) {
  ResolvedOptions resolved;
  for (const Options& option : options) {
    // Presence decides, not the value: a MaxRetries of 0 or a Validate of false replaces what came
    // before. Docs replace the earlier map whole, with no merging of entries.
    if (option.Mode) resolved.mode = *option.Mode;
    if (option.MaxRetries) resolved.max_retries = *option.MaxRetries;
    if (option.Validate) resolved.validate = *option.Validate;
    if (option.Log) resolved.logger = *option.Log;
    if (option.Docs) resolved.field_docs = *option.Docs;
  }
  return resolved;
}

base::Context ContextWithFieldDocs(const base::Context& parent, FieldDocs docs) {
  return base::WithValue(parent, kFieldDocsKey, std::move(docs));
}

std::optional<FieldDocs> FieldDocsFromContext(const base::Context& ctx) {
  std::shared_ptr<const FieldDocs> docs = ctx.Value(kFieldDocsKey);
  // An empty map set on the context still counts as present, so DocsFor then does not fall back to
  // the client's documentation.
  if (!docs) return std::nullopt;
  return *docs;
}

namespace internal {

std::string Preview(std::string_view text) {
  // Counts bytes, not characters: 200 bytes come back whole, 201 come back as the first 200 and
  // "...".
  if (text.size() <= kPreviewBytes) return std::string(text);
  return std::string(text.substr(0, kPreviewBytes)) + "...";
}

}  // namespace internal

}  // namespace vantic::shaper
