#include "base/http/outbound.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <utility>

#include "base/format/format.h"

namespace base::http {

namespace outbound_detail {

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Frees the calling thread's OpenSSL state (error queue, random generators)
// when a transfer is over; curl's OpenSSL backend makes it even for plain
// http. Left alone, OpenSSL frees it from a thread-exit hook, and a detached
// thread (a stream's reader) can end while the process is exiting, after
// OpenSSL's own exit cleanup has run: the state then leaks or is freed
// twice. The thread's next transfer makes it afresh.
struct ReleaseThreadTls {
  ReleaseThreadTls() = default;
  ReleaseThreadTls(const ReleaseThreadTls&) = delete;
  ReleaseThreadTls& operator=(const ReleaseThreadTls&) = delete;
  ~ReleaseThreadTls() { OPENSSL_thread_stop(); }
};

struct Transfer {
  const Context* ctx = nullptr;
  size_t max_reply_bytes = 0;
  size_t max_stream_bytes = 0;
  size_t streamed = 0;  // bytes of an event stream read so far
  std::string body;     // the whole reply, or the error body of a stream
  bool streaming = false;
  bool too_large = false;
  bool error_body_cut = false;  // an error's body was read as far as it is shown
  bool stopped = false;         // the event consumer asked to stop
  long status = 0;
  CURL* curl = nullptr;
  EventStreamReader* reader = nullptr;
  const std::function<bool(std::string_view)>* on_event = nullptr;
  Error stream_error;
  bool tcp_connected = false;  // the TCP connection stood (before any TLS)
};

// Watches curl's own notes for the moment the TCP connection stands, so a
// time-out after it can be told to be the TLS handshake's. Nothing is
// logged: headers and data pass here too and may hold keys.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type == CURLINFO_TEXT && std::string_view(data, size).starts_with("Connected to ")) {
    static_cast<Transfer*>(user)->tcp_connected = true;
  }
  return 0;
}

// Whether a final status answers the request. Redirects are not followed
// (a key or token must not travel to wherever a peer points), so a 3xx
// fails the call as a 4xx or 5xx does: its body is no reply to what was
// asked.
bool Succeeded(long status) { return status >= 200 && status < 300; }

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  if (transfer->status == 0)
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &transfer->status);
  if (transfer->streaming && Succeeded(transfer->status)) {
    transfer->streamed += bytes;
    if (transfer->streamed > transfer->max_stream_bytes) {
      transfer->stream_error =
          Errorf("%w: event stream longer than %d bytes", ErrTransport, transfer->max_stream_bytes);
      return 0;
    }
    Result<bool> fed = transfer->reader->Feed(std::string_view(data, bytes), *transfer->on_event);
    if (!fed.ok()) {
      transfer->stream_error = fed.error();
      return 0;
    }
    if (!*fed) {
      transfer->stopped = true;
      return 0;
    }
    return bytes;
  }
  if (!Succeeded(transfer->status)) {
    // An error is shown by its status and the start of its body, whatever
    // the reply limit; the rest of the body is not read.
    size_t room = kMaxErrorBodyBytes - std::min(transfer->body.size(), kMaxErrorBodyBytes);
    transfer->body.append(data, std::min(bytes, room));
    if (transfer->body.size() < kMaxErrorBodyBytes) return bytes;
    transfer->error_body_cut = true;
    return 0;
  }
  if (transfer->body.size() + bytes > transfer->max_reply_bytes) {
    transfer->too_large = true;
    return 0;
  }
  transfer->body.append(data, bytes);
  return bytes;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  return transfer->ctx->Err() ? 1 : 0;  // non-zero aborts the transfer
}

// Whether `url` names this machine: "localhost", a name under it, or a
// loopback address. A proxy from the environment (http_proxy, https_proxy,
// all_proxy) is not used for it: a proxy could not reach this machine's
// servers (a local model server, a metrics gateway), and the request's key
// or token would pass through it. The host is read by curl's own URL
// parser, so it is the host the transfer would connect to.
bool IsLoopbackUrl(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  char* host = nullptr;
  bool loopback = false;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
      name = name.substr(1, name.size() - 2);
    }
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    in_addr v4{};
    in6_addr v6{};
    if (name == "localhost" || name.ends_with(".localhost")) {
      loopback = true;
    } else if (inet_pton(AF_INET, name.c_str(), &v4) == 1) {
      loopback = (ntohl(v4.s_addr) >> 24) == 127;
    } else if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
      loopback = IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    }
  }
  curl_free(host);
  curl_url_cleanup(parsed);
  return loopback;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// Wakes a transfer's poll when its context ends. The context's callback may
// run on another thread at any time, so it reaches the multi handle only
// through this lock, and the transfer takes the handle away before freeing it.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;  // guarded by mu; null once the transfer is over

  void Wake() {
    std::lock_guard lock(mu);
    if (multi != nullptr) curl_multi_wakeup(multi);
  }
  void Detach() {
    std::lock_guard lock(mu);
    multi = nullptr;
  }
};

// The longest a transfer's poll sleeps without looking at its context, in
// case a wake-up is missed; cancellation normally wakes it at once.
constexpr int kPollMs = 1000;

// Runs the easy handle to its end, or until the context ends: a request
// waiting on a silent peer is dropped as soon as the context is cancelled,
// not at curl's next progress call. Gives the transfer's result code and
// whether the context ended it.
std::pair<CURLcode, bool> RunTransfer(const Context& ctx, CURL* handle) {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return {CURLE_OUT_OF_MEMORY, false};
  if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return {CURLE_FAILED_INIT, false};
  }
  auto waker = std::make_shared<Waker>();
  waker->multi = multi;
  Subscription woken = ctx.Done().OnClose([waker] { waker->Wake(); });
  CURLcode code = CURLE_OK;
  bool cancelled = false;
  int running = 1;
  while (true) {
    CURLMcode step = curl_multi_perform(multi, &running);
    if (step != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    if (ctx.Err()) {
      cancelled = true;
      break;
    }
    if (running == 0) break;
    step = curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    if (step != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
  }
  if (!cancelled && running == 0) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == handle) code = msg->data.result;
    }
  }
  woken.Cancel();
  waker->Detach();
  curl_multi_remove_handle(multi, handle);
  curl_multi_cleanup(multi);
  return {code, cancelled};
}
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

Result<void> Perform(const Context& ctx, const OutboundRequest& request,
                     const OutboundOptions& options, Transfer& transfer) {
  ReleaseThreadTls release_tls;  // declared first: runs after the handles are freed
  InitCurlOnce();
  if (ctx.Err()) return ctx.Err();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Errorf("%w: cannot start a transfer", ErrTransport);
  std::unique_ptr<curl_slist, HeaderListDeleter> headers;
  curl_slist* list = nullptr;
  bool typed = false;
  for (const auto& [name, value] : request.headers) {
    typed = typed || strcasecmp(name.c_str(), "Content-Type") == 0;
  }
  if (!typed) list = curl_slist_append(list, "Content-Type: application/json");
  for (const auto& [name, value] : request.headers) {
    list = curl_slist_append(list, (name + ": " + value).c_str());
  }
  headers.reset(list);
  transfer.ctx = &ctx;
  transfer.curl = curl.get();
  transfer.max_reply_bytes = options.max_reply_bytes;
  transfer.max_stream_bytes = options.max_stream_bytes;

  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  if (request.method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    if (request.method != "POST") {
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  if (IsLoopbackUrl(request.url)) curl_easy_setopt(handle, CURLOPT_PROXY, "");  // "" is none
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  if (transfer.streaming) {
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(
        handle, CURLOPT_LOW_SPEED_TIME,
        static_cast<long>(std::max<int64_t>(1, options.stream_idle_timeout.count() / 1000)));
  } else {
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  }
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, OnDebug);
  curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);

  auto [code, cancelled] = RunTransfer(ctx, handle);
  if (cancelled) return ctx.Err();
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.status);
  if (code == CURLE_ABORTED_BY_CALLBACK && ctx.Err()) return ctx.Err();
  if (code == CURLE_WRITE_ERROR && transfer.stopped) return Ok();
  if (code == CURLE_WRITE_ERROR && transfer.stream_error) return transfer.stream_error;
  if (transfer.too_large) {
    return Errorf("%w: reply larger than %d bytes", ErrTransport, options.max_reply_bytes);
  }
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.error_body_cut)) {
    std::string detail = error_text[0] != 0 ? error_text : curl_easy_strerror(code);
    if (code == CURLE_OPERATION_TIMEDOUT && request.url.starts_with("https://")) {
      curl_off_t secured = 0;
      curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &secured);
      if (transfer.tcp_connected && secured == 0) detail = "TLS handshake timeout: " + detail;
    }
    return Errorf("%w: %s", ErrTransport, detail);
  }
  if (!Succeeded(transfer.status)) {
    StatusError api{static_cast<int>(transfer.status), transfer.body.substr(0, kMaxErrorBodyBytes)};
    std::string text = Sprintf("%s: status %d: %s", ErrHttpStatus.Message(), api.status, api.body);
    return Error::WithPayload(std::move(text), std::move(api), {ErrHttpStatus});
  }
  return Ok();
}

}  // namespace outbound_detail

Result<std::string> Fetch(const Context& ctx, const OutboundRequest& request,
                          const OutboundOptions& options) {
  outbound_detail::Transfer transfer;
  TRY(outbound_detail::Perform(ctx, request, options, transfer));
  return std::move(transfer.body);
}

Result<std::string> PostJson(const Context& ctx, const OutboundRequest& request,
                             const OutboundOptions& options) {
  OutboundRequest post = request;
  post.method = "POST";
  return Fetch(ctx, post, options);
}

Result<void> PostEventStream(const Context& ctx, const OutboundRequest& request,
                             const OutboundOptions& options,
                             const std::function<bool(std::string_view data)>& on_event) {
  EventStreamReader reader(options.max_reply_bytes);
  outbound_detail::Transfer transfer;
  transfer.streaming = true;
  transfer.reader = &reader;
  transfer.on_event = &on_event;
  OutboundRequest post = request;
  post.method = "POST";
  TRY(outbound_detail::Perform(ctx, post, options, transfer));
  if (!transfer.stopped) reader.Finish(on_event);
  return Ok();
}

Result<bool> EventStreamReader::Feed(std::string_view bytes,
                                     const std::function<bool(std::string_view)>& on_event) {
  while (!bytes.empty()) {
    size_t newline = bytes.find('\n');
    std::string_view piece = bytes.substr(0, newline);
    if (line_.size() + piece.size() > max_event_bytes_) {
      return Errorf("%w: event line longer than %d bytes", ErrTransport, max_event_bytes_);
    }
    line_.append(piece);
    if (newline == std::string_view::npos) break;
    bytes.remove_prefix(newline + 1);
    std::string line = std::move(line_);
    line_.clear();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (data_.size() + line.size() > max_event_bytes_) {
      return Errorf("%w: event longer than %d bytes", ErrTransport, max_event_bytes_);
    }
    if (!Line(line, on_event)) return false;
  }
  return true;
}

bool EventStreamReader::Line(std::string_view line,
                             const std::function<bool(std::string_view)>& on_event) {
  if (line.empty()) {
    if (!has_data_) return true;
    std::string data = std::move(data_);
    data_.clear();
    has_data_ = false;
    return on_event(data);
  }
  if (line.front() == ':') return true;  // a comment
  size_t colon = line.find(':');
  std::string_view field = line.substr(0, colon);
  std::string_view value =
      colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (field == "data") {
    if (has_data_) data_ += '\n';
    data_.append(value);
    has_data_ = true;
  }
  return true;
}

bool EventStreamReader::Finish(const std::function<bool(std::string_view)>& on_event) {
  if (!line_.empty()) {
    std::string line = std::move(line_);
    line_.clear();
    if (!Line(line, on_event)) return false;
  }
  return Line("", on_event);
}

}  // namespace base::http
