/*
 * Collects named addresses from address files, checks addresses typed by a user, and works out
 * which existing clients can serve a new list. Files yield entries through NamedAddrsFromFile or
 * the recursive AddrsFromDir. WantedAddrs merges such a list with the manual entries already
 * present, and PlanReconcile compares the wanted list with the pool by position. The planning
 * functions only compute results: they start and stop no client themselves.
 */
#include "morvex/tools/repl/addrs.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "base/format/format.h"
#include "morvex/pkg/rpc/addr_file.h"

namespace morvex::tools::repl {
namespace addrs_detail {

namespace fs = std::filesystem;

bool IsAddrPath(const fs::path& path) { return path.string().ends_with(".addr"); }

// Appends the entries of one directory and its subdirectories to out. Both seen and out are shared
// by the whole recursion, so name numbering and the file limit span the tree instead of restarting
// in each directory. The first error ends the walk.
base::Error Walk(const fs::path& dir, int depth, std::map<std::string, int>& seen,
                 std::vector<NamedAddr>& out) {
  if (depth > kMaxAddrDirDepth) {
    return base::Errorf("%s: directories nest deeper than %d levels", dir.string(),
                        kMaxAddrDirDepth);
  }
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  // A failed open or increment also ends the loop above, so this check keeps a half-read directory
  // from passing as a complete one.
  if (ec) return base::Errorf("%s: %s", dir.string(), ec.message());
  // Directory iteration has no specified order. Sorting keeps the "#2" suffixes on the same files
  // from one run to the next while the tree is unchanged.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const fs::directory_entry& entry : entries) {
    // A symbolic link to a directory is not followed: a loop would never end.
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
      if (base::Error err = Walk(entry.path(), depth + 1, seen, out)) return err;
      continue;
    }
    if (!IsAddrPath(entry.path())) continue;
    base::Result<rpc::AddrFile> file = rpc::ReadAddrFile(entry.path().string());
    if (!file.ok()) return base::Errorf("%s: %w\n", entry.path().string(), file.error());
    // Files without an address are skipped before the limit and the name count, so they use up
    // neither.
    if (file->addr.empty()) continue;
    if (out.size() >= kMaxAddrFiles) {
      return base::Errorf("%s: more than %d address files", dir.string(), kMaxAddrFiles);
    }
    std::string base_name = entry.path().filename().string();
    // The reference keeps the count in the shared map. The first "web.addr" has count 0 and keeps
    // its name; a second one in another directory sees 1 and becomes "web.addr#2".
    int& count = seen[base_name];
    std::string name = count > 0 ? base::Sprintf("%s#%d", base_name, count + 1) : base_name;
    ++count;
    out.push_back({.Name = name, .Addr = file->addr, .Key = file->key});
  }
  return {};
}

}  // namespace addrs_detail

base::Result<std::vector<NamedAddr>> NamedAddrsFromFile(const std::string& path) {
  base::Result<rpc::AddrFile> file = rpc::ReadAddrFile(path);
  if (!file.ok()) return base::Errorf("%w\n", file.error());
  // A file that reads well but holds no address gives an empty list, not an error.
  if (file->addr.empty()) return std::vector<NamedAddr>{};
  return std::vector<NamedAddr>{{.Name = std::filesystem::path(path).filename().string(),
                                 .Addr = file->addr,
                                 .Key = file->key}};
}

base::Result<std::vector<NamedAddr>> AddrsFromDir(const std::string& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    if (ec) return base::Errorf("%s: %s", dir, ec.message());
    if (!std::filesystem::exists(dir, ec)) {
      return base::Errorf("lstat %s: no such file or directory", dir);
    }
    return base::Errorf("%s: not a directory", dir);
  }
  std::map<std::string, int> seen;
  std::vector<NamedAddr> out;
  if (base::Error err = addrs_detail::Walk(dir, 0, seen, out)) return err;
  return out;
}

// Splits at the port colon without checking that the port is a number or that either part is
// non-empty. "[::1]:80" gives "::1" and "80", while a bare "::1" gives nothing, since the text
// before its last colon still holds a colon.
std::optional<std::pair<std::string, std::string>> SplitHostPort(std::string_view addr) {
  if (addr.starts_with("[")) {
    size_t close = addr.find(']');
    // The size test must precede the index: in "[::1]" the bracket is the last character and
    // nothing follows it to read.
    if (close == std::string_view::npos || close + 1 >= addr.size() || addr[close + 1] != ':') {
      return std::nullopt;
    }
    std::string_view port = addr.substr(close + 2);
    if (port.find(':') != std::string_view::npos) return std::nullopt;
    return std::pair{std::string(addr.substr(1, close - 1)), std::string(port)};
  }
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = addr.substr(0, colon);
  // An unbracketed host with a colon is an IPv6 address without a port.
  if (host.find(':') != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(host), std::string(addr.substr(colon + 1))};
}

base::Error ValidateConnectAddr(std::string_view addr) {
  std::string_view host_port = addr.substr(0, addr.find('/'));
  auto split = SplitHostPort(host_port);
  if (!split || split->first.empty() || split->second.empty()) {
    return base::Errorf("invalid address: %s", std::string(addr));
  }
  return {};
}

// Picks the lowest free number, so gaps are filled: with CLI0 and CLI2 in use the result is CLI1.
std::string NextCliName(const std::vector<NamedAddr>& addrs) {
  for (size_t n = 0;; ++n) {
    std::string name = "CLI" + std::to_string(n);
    bool used = std::any_of(addrs.begin(), addrs.end(),
                            [&](const NamedAddr& entry) { return entry.Name == name; });
    if (!used) return name;
  }
}

// Fills assigned with one slot per wanted entry, in order: a pool index to reuse, or empty when no
// client fits. With pool a@1, b@2, c@4 and wanted b@2, x@1, d@3, assigned is 1, 0, empty and stop
// is 2. Indices refer to the pool as passed, so it must not be reordered before the plan is
// applied.
ReconcilePlan PlanReconcile(const std::vector<NamedAddr>& pool,
                            const std::vector<NamedAddr>& wanted) {
  // A later client under the same name (or address) wins the index.
  std::map<std::string, size_t> by_name;
  std::map<std::string, size_t> by_addr;
  for (size_t i = 0; i < pool.size(); ++i) {
    by_name[pool[i].Name] = i;
    by_addr[pool[i].Addr] = i;
  }
  ReconcilePlan plan;
  std::vector<bool> taken(pool.size(), false);
  for (const NamedAddr& entry : wanted) {
    std::optional<size_t> pick;
    // A name match counts only with the same address; otherwise the address alone decides, which
    // lets a renamed entry keep its client. The taken test stops two wanted entries from sharing
    // one client.
    if (auto it = by_name.find(entry.Name);
        it != by_name.end() && !taken[it->second] && pool[it->second].Addr == entry.Addr) {
      pick = it->second;
    } else if (auto at = by_addr.find(entry.Addr); at != by_addr.end() && !taken[at->second]) {
      pick = at->second;
    }
    if (pick) taken[*pick] = true;
    plan.assigned.push_back(pick);
  }
  for (size_t i = 0; i < pool.size(); ++i) {
    if (!taken[i]) plan.stop.push_back(i);
  }
  return plan;
}

std::vector<NamedAddr> WantedAddrs(const std::vector<NamedAddr>& current,
                                   const std::vector<NamedAddr>& incoming) {
  std::vector<NamedAddr> wanted = incoming;
  for (const NamedAddr& entry : current) {
    if (!entry.Manual) continue;
    // Searches the growing list, so two manual entries with the same address add just the first,
    // and an incoming entry with that address takes precedence over both.
    bool present = std::any_of(wanted.begin(), wanted.end(),
                               [&](const NamedAddr& other) { return other.Addr == entry.Addr; });
    if (!present) wanted.push_back(entry);
  }
  return wanted;
}

}  // namespace morvex::tools::repl
