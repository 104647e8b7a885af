/*
 * Turns a timeline reply into a bounded list of posts, a post's markup into plain text, and that
 * text into a short digest. The functions keep no state between calls. Digests match stored ones
 * only if they are taken from text cleaned the same way, so a change to the cleaning makes known
 * posts look new.
 */
#include "bot/hushpost_posts.h"

#include <gumbo.h>
#include <openssl/evp.h>
#include <re2/re2.h>

#include <memory>
#include <optional>

#include "base/json/codec.h"
#include "bot/app_values.h"

namespace bot {
namespace hushpost_posts_detail {

// What a status holds that the workflow reads. Unknown members are ignored.
struct Account {
  std::string id;
  LARIMO_RECORD(Account, "hushpost.Account", LARIMO_FIELD(id, R"(json:"id")"))
};

struct Status {
  std::string id;
  std::string url;
  std::string uri;
  std::string content;
  std::optional<Account> account;
  std::shared_ptr<Status> reblog;  // the boosted post, for a boost
  LARIMO_RECORD(Status, "hushpost.Status", LARIMO_FIELD(id, R"(json:"id")"),
                LARIMO_FIELD(url, R"(json:"url")"), LARIMO_FIELD(uri, R"(json:"uri")"),
                LARIMO_FIELD(content, R"(json:"content")"),
                LARIMO_FIELD(account, R"(json:"account")"),
                LARIMO_FIELD(reblog, R"(json:"reblog")"))
};

// The text of the tree under `root`, walked without recursion (the markup's
// depth is the peer's choice); script and style bodies are no text.
void AppendText(const GumboNode* root, std::string& out) {
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        out += node->v.text.text;
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
      case GUMBO_NODE_DOCUMENT: {
        if (node->type == GUMBO_NODE_ELEMENT &&
            (node->v.element.tag == GUMBO_TAG_SCRIPT || node->v.element.tag == GUMBO_TAG_STYLE)) {
          break;
        }
        // A document node keeps its children in a different union member than elements and
        // templates do, so the node's type has to choose which one is read.
        const GumboVector& children = node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children
                                                                        : node->v.element.children;
        // Pushed last first, so the first child comes off the stack first.
        for (unsigned i = children.length; i > 0; --i) {
          stack.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
        }
        break;
      }
      // Other nodes, such as comments, add nothing to the text.
      default:
        break;
    }
  }
}

}  // namespace hushpost_posts_detail

bool ValidMastodonId(std::string_view id) {
  if (id.empty() || id.size() > kMaxMastodonIdBytes) return false;
  for (char c : id) {
    // Plain ASCII ranges, independent of the locale. A slash, dot or percent sign is refused, so
    // an id can't add a segment to a request path.
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

base::Result<Timeline> ParseTimeline(std::string_view json) {
  namespace detail = hushpost_posts_detail;
  // Checked before decoding, so an oversized reply is never parsed.
  if (json.size() > kMaxTimelineBytes) {
    return base::Errorf("%w: reply of %d bytes, more than %d", ErrTimeline,
                        static_cast<int64_t>(json.size()), static_cast<int64_t>(kMaxTimelineBytes));
  }
  std::vector<detail::Status> statuses;
  if (base::Result<void> decoded = base::DecodeJson(json, &statuses); !decoded.ok()) {
    return base::Errorf("%w: %w", ErrTimeline, decoded.error());
  }
  Timeline timeline;
  for (const detail::Status& status : statuses) {
    // The loop runs on past the limit just to count: 45 usable statuses give 40 posts and a
    // skipped of 5.
    if (timeline.posts.size() == kMaxTimelinePosts) {
      ++timeline.skipped;
      continue;
    }
    // A boost is judged by the post it boosts, and its author is muted.
    const detail::Status& post = status.reblog ? *status.reblog : status;
    // A missing account becomes an empty id, which ValidMastodonId refuses, so the status is
    // skipped.
    const std::string account = post.account ? post.account->id : std::string();
    if (!ValidMastodonId(post.id) || !ValidMastodonId(account) ||
        post.content.size() > kMaxPostHtmlBytes) {
      ++timeline.skipped;
      continue;
    }
    timeline.posts.push_back({.status_id = post.id,
                              .account_id = account,
                              .url = post.url.empty() ? post.uri : post.url,
                              .html = post.content});
  }
  return timeline;
}

std::string CleanPostText(std::string_view html) {
  // Posts from ParseTimeline are already within this limit; the cut matters for callers that pass
  // other markup.
  std::string marked(html.substr(0, kMaxPostHtmlBytes));
  // Done before parsing because AppendText collects only text nodes: a break element has none, and
  // the words on either side of it would run together.
  re2::RE2::GlobalReplace(&marked, LineBreakRe(), "\n");
  GumboOutput* output =
      gumbo_parse_with_options(&kGumboDefaultOptions, marked.data(), marked.size());
  std::string text;
  if (output != nullptr) {
    // The text is copied out before the tree is destroyed, since the nodes' strings belong to the
    // parser's output.
    hushpost_posts_detail::AppendText(output->document, text);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
  return text;
}

std::string PostHash(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A failed digest gives an empty string, so a result may be shorter than kPostHashHexDigits.
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // Each byte gives two digits, so 20 digits use the first 10 of MD5's 16 bytes.
  for (unsigned int i = 0; i < length && hex.size() < kPostHashHexDigits; ++i) {
    // High half first: the byte 0xAF becomes "af".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  // Cuts a digit only for an odd limit: with 7, the loop would stop at 8. With 20 it changes
  // nothing.
  hex.resize(std::min(hex.size(), kPostHashHexDigits));
  return hex;
}

}  // namespace bot
