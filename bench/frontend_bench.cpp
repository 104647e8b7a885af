// The REST front-end's mutation round trip over one keep-alive connection,
// against Node's http server answering a fixed JSON body to the same client.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/http/client.h"
#include "morvex/pkg/integrations/rest/rest.h"

namespace {

using morvex::integrations::rest::Server;

void BM_RestMutationRoundTrip(benchmark::State& state) {
  auto server = Server::New(std::nullopt, {});
  if (!server->Listen("127.0.0.1:0").ok()) {
    state.SkipWithError("listen failed");
    return;
  }
  std::string base = "http://" + server->Addr();
  base::http::Client client;
  (void)client.Post(base::Background(), base + "/mach",
                    R"({"id":"b","schema":{"A":{"multi":true}}})");
  for (auto _ : state) {
    auto r = client.Post(base::Background(), base + "/mach/b", R"({"add":["A"]})");
    if (!r.ok() || r->status != 200) {
      state.SkipWithError("mutation failed");
      break;
    }
  }
  (void)server->Close();
  for (const auto& m : server->Machines()) m->Dispose();
}
BENCHMARK(BM_RestMutationRoundTrip)->UseRealTime();

// Node's http server as a child process; it ends when its stdin closes.
void BM_NodeHttpRoundTrip(benchmark::State& state) {
  int to_child[2];
  int from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) {
    state.SkipWithError("pipe failed");
    return;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    close(to_child[1]);
    close(from_child[0]);
    execl("/usr/bin/node", "node", "-e",
          "const s=require('http').createServer((q,r)=>{q.resume();q.on('end',()=>{"
          "r.writeHead(200,{'Content-Type':'application/json'});"
          "r.end('{\"kind\":\"sm_resp_mutation\",\"result\":0}\\n')})});"
          "s.listen(0,'127.0.0.1',()=>console.log(s.address().port));"
          "process.stdin.on('end',()=>process.exit(0));process.stdin.resume();",
          nullptr);
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  char buf[32] = {};
  ssize_t n = read(from_child[0], buf, sizeof(buf) - 1);
  if (n <= 0) {
    state.SkipWithError("node did not start");
  } else {
    std::string url = "http://127.0.0.1:" + std::to_string(std::atoi(buf)) + "/mach/b";
    base::http::Client client;
    for (auto _ : state) {
      auto r = client.Post(base::Background(), url, R"({"add":["A"]})");
      if (!r.ok() || r->status != 200) {
        state.SkipWithError("request failed");
        break;
      }
    }
  }
  close(to_child[1]);
  close(from_child[0]);
  int status = 0;
  waitpid(pid, &status, 0);
}
BENCHMARK(BM_NodeHttpRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
