/*
 * Implements the context's scheduling, component marking, device identity and value encryption on
 * top of the engine's function values. Work for an element is queued together with a copy of the
 * context; when it runs, the weakly held source is locked and its mount state checked, since the
 * element may have gone in the meantime. Marks are counted per component: Dispatch and Update add
 * one along the parent chain, PreventUpdate takes one back. Encrypt and Decrypt derive their key
 * from the stored device identifier, so values sealed under one identifier cannot be opened after
 * it is replaced.
 */
#include "weft/pkg/app/context.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <uuid/uuid.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "weft/pkg/app/component.h"

namespace weft::app {

namespace {

constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr size_t kKeyBytes = 32;

std::string NewUuidV4() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters of text and the terminating NUL that uuid_unparse_lower writes.
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

base::Error CipherError(std::string_view step) {
  return base::Error::New("cipher: " + std::string(step) + " failed");
}

}  // namespace

std::vector<Composer*> Context::ComponentChain() const {
  std::vector<Composer*> chain;
  UIPtr source = Src();
  for (UI* node = source.get(); node != nullptr; node = node->Parent()) {
    if (node->Kind() == NodeKind::kComponent) chain.push_back(static_cast<Composer*>(node));
  }
  return chain;
}

// A negative count takes marks back.
void Context::MarkChain(int count) const {
  if (!add_component_update) return;
  for (Composer* component : ComponentChain()) add_component_update(component, count);
}

void Context::Navigate(std::string_view text) const {
  base::Result<Url> url = ParseUrl(text);
  if (!url.ok()) {
    Log(errors::New("navigating to URL failed")
            .WithTag("url", std::string(text))
            .Wrap(url.error())
            .ToError());
    return;
  }
  NavigateTo(*url);
}

void Context::NavigateTo(const Url& url) const {
  if (navigate) navigate(url, true);
}

void Context::ScrollTo(std::string_view) const {
  Defer([](Context&) {});
}

void Context::Dispatch(ContextFunction function) const {
  if (!dispatch) return;
  // A context without a source element serves the engine's own work: its
  // function runs and nothing is marked.
  dispatch([copy = *this, function = std::move(function)]() mutable {
    UIPtr source = copy.Src();  // kept alive while the function runs
    // For an element that is gone, Src() is null while HasSource() stays true. That separates it
    // from a context that never had an element, whose work must still run.
    if (copy.HasSource() && (!source || !source->Mounted())) return;
    // Marking comes before the function so that the function can call PreventUpdate and bring this
    // mark back to 0 (1 - 1).
    copy.MarkChain(1);
    if (function) function(copy);
  });
}

void Context::Defer(ContextFunction function) const {
  if (!defere) return;
  defere([copy = *this, function = std::move(function)]() mutable {
    UIPtr source = copy.Src();  // kept alive while the function runs
    if (copy.HasSource() && (!source || !source->Mounted())) return;
    if (function) function(copy);
  });
}

void Context::Update() const {
  if (!dispatch) return;
  // Dispatch without a function, carrying only what the marking reads
  // rather than a copy of the whole context.
  dispatch([source = source_element, has_source = HasSource(), add = add_component_update] {
    UIPtr held = source.lock();  // kept alive while the chain is marked
    if (has_source && (!held || !held->Mounted())) return;
    if (!add) return;
    // The same walk as ComponentChain, repeated here because the closure holds no context to call
    // it on.
    for (UI* node = held.get(); node != nullptr; node = node->Parent()) {
      if (node->Kind() == NodeKind::kComponent) add(static_cast<Composer*>(node), 1);
    }
  });
}

void Context::PreventUpdate() const { MarkChain(-1); }

void Context::Async(Work function) const {
  if (async) async(std::move(function));
}

void Context::After(std::chrono::nanoseconds delay, ContextFunction function) const {
  // The wait occupies this task and not the engine's queue. The stored function is moved out at
  // the end, so the closure is good for one run.
  Async([copy = *this, delay, function = std::move(function)]() mutable {
    // The wait ends early when the engine's lifetime ends; the dispatch then
    // still happens and the engine decides what to do with it.
    (void)base::SleepFor(copy.cancel, delay);
    copy.Dispatch(std::move(function));
  });
}

void Context::ResizeContent() const {
  Defer([](Context& deferred) {
    // Going through Dispatch also marks the source's components before the event is walked down.
    deferred.Dispatch([](Context& dispatched) {
      if (dispatched.notify_component_event) {
        dispatched.notify_component_event(dispatched, dispatched.Src(), ComponentEvent::kResize);
      }
    });
  });
}

void Context::Handle(const std::string& name, ActionHandler handler) const {
  if (handle_action) handle_action(name, Src(), false, std::move(handler));
}

std::string Context::DeviceID() const {
  if (!local_storage) {
    throw errors::Panic(
        errors::New("retrieving device id failed").Wrap(base::Error::New("no local storage")));
  }
  base::Result<std::string> stored = local_storage->GetText(kDeviceIdKey);
  if (!stored.ok()) {
    throw errors::Panic(errors::New("retrieving device id failed").Wrap(stored.error()));
  }
  // An empty stored text counts as no identifier and leads to a new one.
  if (!stored->empty()) return *stored;
  std::string id = NewUuidV4();
  base::Result<void> written = local_storage->SetText(kDeviceIdKey, id);
  if (!written.ok()) {
    throw errors::Panic(errors::New("creating device id failed").Wrap(written.error()));
  }
  return id;
}

std::string Context::CryptoKey() const {
  std::string key = DeviceID();
  // A UUID's 36 characters lose their 4 hyphens, and the 32 hex digits left are used directly as
  // the key bytes, which is the length Seal and Open demand. A stored identifier of another length
  // makes both return an error.
  std::erase(key, '-');
  return key;
}

base::Result<std::vector<uint8_t>> Context::Seal(std::string_view key,
                                                 const std::vector<uint8_t>& plain) {
  if (key.size() != kKeyBytes) return base::Error::New("cipher: key must be 32 bytes");
  // Sized once for all three parts: 5 plain bytes give 12 + 5 + 16 = 33, with the nonce at 0 to
  // 11, the ciphertext at 12 to 16 and the tag at 17 to 32.
  std::vector<uint8_t> out(kNonceBytes + plain.size() + kTagBytes);
  // GCM loses its protection if a nonce repeats under one key, so each call draws a new one. It is
  // written straight to the front of the output and read from there as the IV.
  if (RAND_bytes(out.data(), kNonceBytes) != 1) return CipherError("random nonce");
  CipherContext cipher(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
  int length = 0;
  if (!cipher ||
      EVP_EncryptInit_ex(cipher.get(), EVP_aes_256_gcm(), nullptr, key_bytes, out.data()) != 1) {
    return CipherError("set-up");
  }
  // With empty input the update is skipped and length stays 0; the result is then 28 bytes, nonce
  // and tag alone.
  if (!plain.empty() && EVP_EncryptUpdate(cipher.get(), out.data() + kNonceBytes, &length,
                                          plain.data(), static_cast<int>(plain.size())) != 1) {
    return CipherError("encryption");
  }
  // The tag exists only once the final step has run, so the order of these two calls matters.
  if (EVP_EncryptFinal_ex(cipher.get(), out.data() + kNonceBytes + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                          out.data() + kNonceBytes + plain.size()) != 1) {
    return CipherError("encryption");
  }
  return out;
}

base::Result<std::vector<uint8_t>> Context::Open(std::string_view key,
                                                 const std::vector<uint8_t>& sealed) {
  if (sealed.size() < kNonceBytes) return errors::New("ciphertext too short").ToError();
  if (key.size() != kKeyBytes) return base::Error::New("cipher: key must be 32 bytes");
  // 12 to 27 bytes hold a nonce but no whole tag. Without this check the unsigned subtraction
  // below would wrap around to a huge size.
  if (sealed.size() < kNonceBytes + kTagBytes) {
    return base::Error::New("cipher: message authentication failed");
  }
  size_t text_bytes = sealed.size() - kNonceBytes - kTagBytes;
  std::vector<uint8_t> plain(text_bytes);
  CipherContext cipher(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
  int length = 0;
  if (!cipher ||
      EVP_DecryptInit_ex(cipher.get(), EVP_aes_256_gcm(), nullptr, key_bytes, sealed.data()) != 1) {
    return CipherError("set-up");
  }
  if (text_bytes > 0 &&
      EVP_DecryptUpdate(cipher.get(), plain.data(), &length, sealed.data() + kNonceBytes,
                        static_cast<int>(text_bytes)) != 1) {
    return base::Error::New("cipher: message authentication failed");
  }
  // Copied because the control call takes a non-const pointer and the sealed bytes are const.
  std::vector<uint8_t> tag(sealed.end() - kTagBytes, sealed.end());
  // The final step compares the tag, so the tag must be set first. Until it succeeds the decrypted
  // bytes are unauthenticated, and on failure they are not returned.
  if (EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(cipher.get(), plain.data() + length, &length) != 1) {
    return base::Error::New("cipher: message authentication failed");
  }
  return plain;
}

base::Result<std::vector<uint8_t>> Context::Encrypt(const nlohmann::json& value) const {
  std::string json;
  try {
    // Strict handling throws on text that is not valid UTF-8; the catch turns that into an error
    // result.
    json = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& failure) {
    return errors::New("encoding value failed").Wrap(base::Error::New(failure.what())).ToError();
  }
  // The standard settings escape these three; outside strings JSON has none.
  std::string escaped;
  escaped.reserve(json.size());
  // The string "a&b" grows from 5 bytes to 10, quotes included. A JSON parser turns the escape
  // back into the character, so Decrypt needs no reverse step.
  for (char c : json) {
    if (c == '<') {
      escaped += "\\u003c";
    } else if (c == '>') {
      escaped += "\\u003e";
    } else if (c == '&') {
      escaped += "\\u0026";
    } else {
      escaped += c;
    }
  }
  json = std::move(escaped);
  base::Result<std::vector<uint8_t>> sealed =
      Seal(CryptoKey(), std::vector<uint8_t>(json.begin(), json.end()));
  if (!sealed.ok()) return errors::New("encrypting value failed").Wrap(sealed.error()).ToError();
  return sealed;
}

base::Result<void> Context::Decrypt(const std::vector<uint8_t>& sealed,
                                    nlohmann::json* receiver) const {
  base::Result<std::vector<uint8_t>> plain = Open(CryptoKey(), sealed);
  if (!plain.ok()) return errors::New("decrypting value failed").Wrap(plain.error()).ToError();
  // The last argument turns parse exceptions off, so malformed text comes back as a discarded
  // value. The receiver is assigned only after that check and keeps its old value on every
  // failure.
  nlohmann::json value = nlohmann::json::parse(plain->begin(), plain->end(), nullptr, false);
  if (value.is_discarded()) {
    return errors::New("decoding value failed").Wrap(base::Error::New("invalid JSON")).ToError();
  }
  *receiver = std::move(value);
  return base::Ok();
}

}  // namespace weft::app
