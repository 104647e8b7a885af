/*
 * Serves the output directory, the debugger's diagrams and the telemetry feed over HTTP, on the
 * port after the telemetry server's. New works out the address and registers the routes, and Start
 * binds the port. A request passes the Host check first and then goes to the index, a file, a
 * diagram or the feed. Diagram requests become mutations of the owner's machine, and the handler
 * waits until the debugger closes DoneChan. The allowed hosts and the directory of the file route
 * are read once at construction, while the handlers read the other options anew for each request.
 */
#include "morvex/tools/debugger/server/web.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/format/format.h"
#include "base/http/guard.h"
#include "base/http/websocket.h"
#include "base/objstream/objstream.h"
#include "base/text/html_escape.h"
#include "morvex/internal/utils/utils.h"
#include "morvex/pkg/rpc/websocket.h"
#include "morvex/pkg/telemetry/dbg/client.h"

namespace morvex::tools::debugger::server {

namespace fs = std::filesystem;
using base::http::Request;
using base::http::Responder;
using base::http::Response;

namespace web_detail {

// The common headers of the index and the diagram routes. No
// Access-Control-Allow-Origin: these pages show local data.
void SetCommonHeaders(base::http::Headers& headers) {
  // With no Access-Control-Allow-Origin beside them, these two lists do not let a page of another
  // origin read the answer.
  headers.Set("Access-Control-Allow-Methods", "POST, GET, OPTIONS, PUT, DELETE");
  headers.Set("Access-Control-Allow-Headers",
              "Accept, Content-Type, Content-Length, Accept-Encoding, X-CSRF-Token, Authorization");
  headers.Set("Cache-Control", "no-cache, no-store, must-revalidate");
  headers.Set("Pragma", "no-cache");
  headers.Set("Expires", "0");
}

// The name is the bare last path component; code that prints an entry adds the '/' of a directory.
struct Entry {
  std::string name;
  bool dir = false;
};

// Directories first, then by name in byte order.
base::Result<std::vector<Entry>> ReadEntries(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return base::Errorf("read dir %s: %s", dir.string(), ec.message());
  std::vector<Entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return base::Errorf("read dir %s: %s", dir.string(), ec.message());
    // The cap applies before the sort, so a larger directory shows the first entries in the order
    // of the file system, not the first by name.
    if (entries.size() >= kMaxListedEntries) break;
    // A separate error code: an entry whose type can't be read, such as a dangling link, is listed
    // as a file and doesn't end the listing. Links are followed, so one to a directory counts as a
    // directory.
    std::error_code type_ec;
    entries.push_back({it->path().filename().string(), it->is_directory(type_ec)});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.dir != b.dir) return a.dir;
    return a.name < b.name;
  });
  return entries;
}

// `<li><a href=...>name</a></li>` with the name escaped for the attribute
// and the text, and percent-encoded in the link.
std::string EntryLine(const Entry& entry) {
  // The '/' is added after the encoding, so it stays a separator in the link. A directory "sub"
  // gets the link "sub/", which spares the browser the redirect from "/sub".
  std::string shown = entry.name + (entry.dir ? "/" : "");
  std::string href = base::http::PercentEncode(entry.name) + (entry.dir ? "/" : "");
  return "<li><a href=\"" + base::EscapeHtml(href) + "\">" + base::EscapeHtml(shown) + "</a></li>";
}

std::string McpAddr(const std::string& listen_addr) {
  if (listen_addr.empty() || listen_addr == "-1") return "";
  size_t colon = listen_addr.rfind(':');
  std::string host = colon == std::string::npos ? listen_addr : listen_addr.substr(0, colon);
  if (host == "0.0.0.0") {
    if (base::Result<std::string> ip = utils::GetGlobalUnicastIp(); ip.ok()) host = *ip;
  }
  if (colon != std::string::npos) {
    try {
      // A port that is no number throws, and the host is then returned without a port.
      int port = std::stoi(listen_addr.substr(colon + 1));
      host += ":" + std::to_string(port + 1);
    } catch (...) {
    }
  }
  return host;
}

// The lookup is by exact extension, so ".HTML" or an unlisted one is sent as plain bytes. YAML
// goes out as text so that browsers show it.
std::string ContentType(const fs::path& path) {
  static const std::map<std::string, std::string> types = {{".html", "text/html; charset=utf-8"},
                                                           {".htm", "text/html; charset=utf-8"},
                                                           {".svg", "image/svg+xml"},
                                                           {".json", "application/json"},
                                                           {".txt", "text/plain; charset=utf-8"},
                                                           {".log", "text/plain; charset=utf-8"},
                                                           {".css", "text/css"},
                                                           {".js", "text/javascript"},
                                                           {".png", "image/png"},
                                                           {".yml", "text/plain; charset=utf-8"},
                                                           {".yaml", "text/plain; charset=utf-8"}};
  auto found = types.find(path.extension().string());
  return found == types.end() ? "application/octet-stream" : found->second;
}

// The file or directory under `root` that a request path names, or none
// for a path that leaves it.
std::optional<fs::path> Resolve(const fs::path& root, std::string_view raw_path) {
  // Decoding comes before the checks, so an encoded ".." is seen as well:
  // "/..%2f..%2fetc%2fpasswd" becomes "/../../etc/passwd" and is refused at its first part. A NUL
  // is refused because system calls would end the path there.
  base::Result<std::string> decoded = base::http::PercentDecode(raw_path);
  if (!decoded.ok() || decoded->find('\0') != std::string::npos) return std::nullopt;
  // Dropping the leading '/' matters: joining an absolute path to the root with operator/ would
  // replace the root.
  fs::path relative = fs::path(*decoded).relative_path();
  for (const fs::path& part : relative) {
    if (part == "..") return std::nullopt;
  }
  std::error_code ec;
  // The root may itself be relative or a link, so both sides are made canonical before they are
  // compared. A path that doesn't exist fails here too and ends as a 404.
  fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path full = fs::canonical(base / relative, ec);
  if (ec) return std::nullopt;
  // Symbolic links resolved: the target must still lie inside the root.
  auto [end, rest] = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
  // The comparison goes by path components: "/data/out2" is not inside "/data/out", though a
  // comparison of strings would say so.
  if (end != base.end()) return std::nullopt;
  return full;
}

// Where a directory asked for without its final '/' is found: the same path
// with one leading '/' and its backslashes escaped, so that no browser takes
// "//name" or a backslash after the '/' for the start of a host, and with
// the '/' added.
std::string DirectoryLocation(std::string_view raw_path) {
  std::string location = "/";
  // For a path of slashes alone the search gives npos, which is cut to the length because
  // remove_prefix must not go past the end. "//sub" leaves "sub" and gives "/sub/", and "/\sub"
  // gives "/%5Csub/".
  raw_path.remove_prefix(std::min(raw_path.find_first_not_of('/'), raw_path.size()));
  for (char c : raw_path) {
    if (c == '\\') {
      location += "%5C";
    } else {
      location += c;
    }
  }
  return location + "/";
}

Response ServeFile(const fs::path& root, Request& request) {
  std::string_view raw = request.path.empty() ? request.RawPath() : request.path;
  // A path outside the root and a missing file get the same 404, so the answer doesn't tell which
  // it was.
  std::optional<fs::path> target = Resolve(root, raw);
  if (!target) return Response::Status(404);
  std::error_code ec;
  if (fs::is_directory(*target, ec)) {
    // The links of the listing are relative. Under "/sub" a browser would take "inner.txt" for
    // "/inner.txt"; under "/sub/" it finds "/sub/inner.txt".
    if (!raw.ends_with('/')) {
      Response redirect = Response::Status(301);
      redirect.headers.Set("Location", DirectoryLocation(request.RawPath()));
      return redirect;
    }
    base::Result<std::vector<Entry>> entries = ReadEntries(*target);
    if (!entries.ok()) return Response::Text(500, "Failed to read directory");
    std::string body =
        "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    for (const Entry& entry : *entries) {
      std::string shown = entry.name + (entry.dir ? "/" : "");
      body += "<a href=\"" +
              base::EscapeHtml(base::http::PercentEncode(entry.name) + (entry.dir ? "/" : "")) +
              "\">" + base::EscapeHtml(shown) + "</a>\n";
    }
    body += "</pre>\n";
    Response response = Response::Text(200, std::move(body));
    response.headers.Set("Content-Type", "text/html; charset=utf-8");
    return response;
  }
  uintmax_t size = fs::file_size(*target, ec);
  if (ec) return Response::Status(404);
  // The whole file is read into memory, so its size is limited before anything is allocated.
  if (size > kMaxServedFileBytes) return Response::Status(413);
  std::ifstream in(*target, std::ios::binary);
  if (!in) return Response::Status(404);
  std::string body(size, '\0');
  in.read(body.data(), static_cast<std::streamsize>(size));
  // The file may shrink between the size check and the read; only the bytes really read are sent,
  // with no zeros after them. One that grows is cut at the earlier size.
  body.resize(static_cast<size_t>(in.gcount()));
  Response response = Response::Text(200, std::move(body));
  response.headers.Set("Content-Type", ContentType(*target));
  // Keeps browsers to the type given above, so markup inside a text or unknown file isn't run as a
  // page.
  response.headers.Set("X-Content-Type-Options", "nosniff");
  return response;
}

}  // namespace web_detail

// The root is resolved at each request, not here, so a directory created later is served as well.
base::http::Handler ServeDir(std::string root) {
  return base::http::Adapt([root = fs::path(std::move(root))](Request& request) {
    return web_detail::ServeFile(root, request);
  });
}

base::Result<std::unique_ptr<WebSide>> WebSide::New(const std::shared_ptr<machine::Api>& mach,
                                                    const std::string& telemetry_addr,
                                                    ParamsFn params,
                                                    std::shared_ptr<const FwdTargets> fwd) {
  std::unique_ptr<WebSide> web(new WebSide());
  web->mach_ = mach;
  web->params_ = std::move(params);
  web->fwd_ = std::move(fwd);
  web->output_dir_ = web->params_ ? web->params_().OutputDir : std::string();
  // The last colon separates the port, so the colons inside a bracketed IPv6 host do no harm.
  size_t colon = telemetry_addr.rfind(':');
  if (colon == std::string::npos) return base::Errorf("dbg web: no port in %q", telemetry_addr);
  web->host_ = telemetry_addr.substr(0, colon);
  int port = 0;
  try {
    port = std::stoi(telemetry_addr.substr(colon + 1));
  } catch (...) {
    return base::Errorf("dbg web: bad port in %q", telemetry_addr);
  }
  // The web side needs the next port: 65534 still gives 65535, but 65535 would wrap to 0 in a
  // uint16_t.
  if (port < 0 || port >= 65535) return base::Errorf("dbg web: bad port in %q", telemetry_addr);
  web->port_ = static_cast<uint16_t>(port + 1);
  web->addr_ = web->host_ + ":" + std::to_string(web->port_);
  // Must come last, since the routes copy the members set above.
  web->Routes();
  return web;
}

WebSide::~WebSide() { Close(); }

// If the port is taken, TRY returns the error before server_ is set, so the object stays unstarted
// and Close does nothing.
base::Result<void> WebSide::Start() {
  base::http::ServerOptions options;
  // An address without a host, like ":6000", binds to loopback only, not to every interface.
  options.host = host_.empty() ? "127.0.0.1" : host_;
  options.port = port_;
  server_.emplace(TRY(base::http::Server::Start(router_.AsHandler(), options)));
  return base::Ok();
}

void WebSide::Close() {
  if (server_) server_->Close();
}

// server_ stays set after Close, and before Start the planned port is given.
uint16_t WebSide::Port() const { return server_ ? server_->Port() : port_; }

void WebSide::Routes() {
  Params params = params_ ? params_() : Params{};
  std::vector<std::string> hosts = params.AllowedHosts;
  if (!host_.empty() && host_ != "0.0.0.0") hosts.push_back(host_);
  // A foreign domain name pointed at this machine still arrives with its own name in Host, and
  // gets 403 here before a handler runs.
  router_.Use(base::http::RequireHost(hosts));

  // The handlers capture copies of these and never `this`, so they don't depend on the lifetime of
  // the WebSide object.
  std::shared_ptr<machine::Api> mach = mach_;
  ParamsFn params_fn = params_;
  auto origin_ok = [params_fn](const Request& request) {
    Params current = params_fn ? params_fn() : Params{};
    return base::http::OriginAllowed(request,
                                     base::http::OriginPolicy{.patterns = current.AllowedOrigins});
  };

  // The index page.
  router_.Handle("/{$}", [mach, params_fn](Request&) {
    Params p = params_fn ? params_fn() : Params{};
    base::Result<std::vector<web_detail::Entry>> entries = web_detail::ReadEntries(p.OutputDir);
    if (!entries.ok()) {
      (void)mach->AddErr(entries.error());
      // The details go to the machine's error state; the client gets only a fixed text.
      Response failed = Response::Text(500, "Failed to read directory");
      web_detail::SetCommonHeaders(failed.headers);
      return failed;
    }
    // The page is put together from plain strings, so each value from the options or the file
    // system has to be escaped before it is added.
    std::string dir = base::EscapeHtml(p.OutputDir);
    std::string body = "<html><head><title>sm-dbg --dir " + dir + "</title></head><body>";
    body += "<h1>sm-dbg</h1><hr><h2>Pages</h2><hr><ul>";
    // This hides only the links; the diagram routes are registered in any case.
    if (p.OutputDiagrams != 0) {
      body += "<li><a href=\"/viewer/graph\">Graph Diagram</a></li>";
      body += "<li><a href=\"/viewer/mach\">Machine Diagram</a></li>";
      body += "<li><a href=\"/viewer/state\">State Diagram</a></li>";
      body += "<li><a href=\"/viewer/steps\">Step Diagram</a></li>";
    }
    body += "<li><a href=\"/traces\">Traces View</a></li>";
    if (p.UiQuoma) body += "<li><a href=\"/quoma\">Quoma UI</a></li>";
    if (p.UiMcp) {
      body +=
          "<li>MCP: http://" + base::EscapeHtml(web_detail::McpAddr(p.ListenAddr)) + "/mcp</li>";
    }
    body += "</ul><h2>--dir " + dir + "</h2><hr><ul>";
    for (const web_detail::Entry& entry : *entries) body += web_detail::EntryLine(entry);
    body += "</ul><hr></body></html>";
    Response response = Response::Text(200, std::move(body));
    web_detail::SetCommonHeaders(response.headers);
    response.headers.Set("Content-Type", "text/html; charset=utf-8");
    return response;
  });

  // The files of the output directory.
  router_.Handle("/", ServeDir(output_dir_));

  // Diagram requests: the debugger answers them and then closes DoneChan.
  for (std::string kind : {"mach", "state", "steps", "graph"}) {
    // One handler for both the plain and the ".svg" path. It hands the request to the machine and
    // then blocks until the debugger has answered, the client is gone or the time is up.
    auto diagram = [mach, kind, params_fn](Request& request, Responder responder) {
      Response head = Response::Status(200);
      web_detail::SetCommonHeaders(head.headers);
      // Comes before the check for a debugger, so OPTIONS gets 200 even from a machine without
      // diagram states.
      if (request.method == "OPTIONS") {
        head.body.clear();
        responder.Send(std::move(head));
        return;
      }
      auto unavailable = [&](int status) {
        Response response = Response::Status(status);
        web_detail::SetCommonHeaders(response.headers);
        responder.Send(std::move(response));
      };
      // No debugger to answer: at once, rather than waiting for nobody.
      if (!mach->Has1(kWebReqDiag)) return unavailable(503);
      // The debugger may still hold the arguments after this handler has returned with 504, so
      // they own copies of the request and the responder, not references.
      auto args = std::make_shared<A>();
      args->DiagType = kind;
      args->Uri = request.target;
      args->HttpRequest = std::make_shared<Request>(request);
      args->HttpResponseWriter = std::make_shared<Responder>(responder);
      args->Addr = request.remote_address;
      // The copy shares its state with DoneChan, so the debugger's Close on the arguments ends the
      // wait below.
      base::Signal done = args->DoneChan;
      machine::Result result = mach->Add1(kWebReqDiag, machine::Pass(args));
      // A canceled mutation never reaches the debugger's handler, so waiting could only end in the
      // timeout.
      if (result == machine::Result::kCanceled) return unavailable(503);
      Params current = params_fn ? params_fn() : Params{};
      std::chrono::nanoseconds limit =
          current.DiagTimeout.count() > 0 ? current.DiagTimeout : kDiagRequestTimeout;
      base::WaitResult waited =
          base::WaitAny(request.context, std::chrono::steady_clock::now() + limit, {done});
      // The debugger may have sent its answer without closing DoneChan yet; the Answered check
      // keeps a second response from following it. When the request's context ends there is nobody
      // left to tell.
      if (waited.reason == base::WaitReason::kDeadline && !responder.Answered()) unavailable(504);
    };
    router_.Handle("/viewer/" + kind, diagram);
    router_.Handle("/viewer/" + kind + ".svg", diagram);
    router_.Handle("/viewer/" + kind + ".ws",
                   [mach, kind, origin_ok](Request& request, Responder responder) {
                     // Browsers don't hold WebSockets to the same-origin rule, so the server
                     // checks Origin itself. It must do so before the upgrade, while a plain 403
                     // can still be sent.
                     if (!origin_ok(request)) {
                       responder.Send(Response::Status(403));
                       return;
                     }
                     if (!mach->Has1(kWebSocketDiag)) {
                       responder.Send(Response::Status(503));
                       return;
                     }
                     base::Result<base::http::WebSocket> socket = responder.AcceptWebSocket();
                     if (!socket.ok()) {
                       // A schema may have WebSocketDiag without ErrWeb, so the error state is
                       // checked before it is set.
                       if (mach->Has1(kErrWeb)) (void)mach->AddErrState(kErrWeb, socket.error());
                       return;
                     }
                     // Shared, because the debugger uses the socket through the arguments while
                     // this handler watches for its end.
                     auto shared = std::make_shared<base::http::WebSocket>(std::move(*socket));
                     auto args = std::make_shared<A>();
                     args->DiagType = kind;
                     args->WebSocketConn = shared;
                     args->HttpRequest = std::make_shared<Request>(request);
                     args->HttpResponseWriter = std::make_shared<Responder>(responder);
                     args->Addr = request.remote_address;
                     base::Signal done = args->DoneChan;
                     machine::Result result = mach->Add1(kWebSocketDiag, machine::Pass(args));
                     if (result != machine::Result::kCanceled) {
                       // No time limit, since a live diagram stays open as long as its viewer. The
                       // wait ends with DoneChan, the socket or the machine's context.
                       base::WaitAny(mach->Context(), base::kNoDeadline, {done, shared->Closed()});
                     }
                     // Reached with an open socket when the mutation was canceled, the machine
                     // stopped or the debugger finished without closing it.
                     if (!shared->Closed().IsClosed()) {
                       (void)shared->Close(base::Background(), 1011, "internal error");
                     }
                   });
  }

  // The feed over WebSocket.
  std::shared_ptr<const FwdTargets> fwd = fwd_;
  router_.Handle(std::string(telemetry::dbg::kDbgWsPath),
                 [mach, fwd, origin_ok](Request& request, Responder responder) {
                   // The same check as for the diagram sockets: a page of a foreign origin could
                   // otherwise feed made-up telemetry to the machine.
                   if (!origin_ok(request)) {
                     responder.Send(Response::Status(403));
                     return;
                   }
                   base::http::WebSocketOptions options;
                   // The socket takes messages up to the object stream's own limit, so both layers
                   // agree on the largest one.
                   options.max_message_bytes = base::kObjMaxMessageBytes;
                   base::Result<base::http::WebSocket> socket = responder.AcceptWebSocket(options);
                   if (!socket.ok()) {
                     std::cerr << base::Sprintf("Upgrade error: %v", socket.error()) << std::endl;
                     return;
                   }
                   // Wrapped as a base::Conn, the socket goes through the same AcceptConn
                   // interface as any other connection and is tied to the machine's context.
                   // Ownership passes on with the move.
                   std::unique_ptr<base::Conn> conn =
                       rpc::NewWebSocketConn(std::move(*socket), request.local_address,
                                             request.remote_address, mach->Context());
                   AcceptConn(std::move(conn), mach, fwd);
                 });
}

}  // namespace morvex::tools::debugger::server
