#include "grille/term-quoma/screen.h"

#include <algorithm>
#include <array>

#include "base/json/codec.h"
#include "base/record/record.h"
#include "base/signal/signal.h"
#include "base/task/task.h"
#include "base/text/html_escape.h"
#include "base/text/utf8.h"
#include "grille/term-quoma/grid_html.h"
#include "grille/term-quoma/term_script.h"
#include "morvex/pkg/machine/machine.h"

namespace grille::term_quoma {

// The payload of a browser input event: a JSON text in the DOM event's
// Data. Keys match the field names without regard to case.
struct DomInput {
  std::string key;
  std::string code;
  std::string action;
  bool repeat = false;
  int64_t x = 0;
  int64_t y = 0;
  int64_t button = 0;
  int64_t buttons = 0;
  double delta_x = 0;
  double delta_y = 0;
  int64_t cols = 0;
  int64_t rows = 0;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;
  LARIMO_RECORD(DomInput, "term_quoma.domInput", LARIMO_FIELD(key, R"(json:"key")"),
                LARIMO_FIELD(code, R"(json:"code")"), LARIMO_FIELD(action, R"(json:"action")"),
                LARIMO_FIELD(repeat, R"(json:"repeat")"), LARIMO_FIELD(x, R"(json:"x")"),
                LARIMO_FIELD(y, R"(json:"y")"), LARIMO_FIELD(button, R"(json:"button")"),
                LARIMO_FIELD(buttons, R"(json:"buttons")"),
                LARIMO_FIELD(delta_x, R"(json:"deltaX")"),
                LARIMO_FIELD(delta_y, R"(json:"deltaY")"), LARIMO_FIELD(cols, R"(json:"cols")"),
                LARIMO_FIELD(rows, R"(json:"rows")"), LARIMO_FIELD(ctrl, R"(json:"ctrl")"),
                LARIMO_FIELD(alt, R"(json:"alt")"), LARIMO_FIELD(shift, R"(json:"shift")"),
                LARIMO_FIELD(meta, R"(json:"meta")"))
};

struct Screen::RefreshTimer {
  base::Signal stop;
};

namespace {

// A browser payload is a few hundred bytes; anything longer is dropped
// before it is parsed.
constexpr size_t kMaxInputBytes = 4096;

struct KeyName {
  std::string_view browser;
  screen::Key key;
};
constexpr std::array<KeyName, 27> kKeyTable{{
    {"Enter", screen::kKeyEnter},
    {"Tab", screen::kKeyTab},
    {"Backspace", screen::kKeyBackspace},
    {"Delete", screen::kKeyDelete},
    {"Insert", screen::kKeyInsert},
    {"Escape", screen::kKeyEscape},
    {"Esc", screen::kKeyEscape},
    {"ArrowUp", screen::kKeyUp},
    {"ArrowDown", screen::kKeyDown},
    {"ArrowLeft", screen::kKeyLeft},
    {"ArrowRight", screen::kKeyRight},
    {"Home", screen::kKeyHome},
    {"End", screen::kKeyEnd},
    {"PageUp", screen::kKeyPgUp},
    {"PageDown", screen::kKeyPgDn},
    {"F1", screen::KeyF(1)},
    {"F2", screen::KeyF(2)},
    {"F3", screen::KeyF(3)},
    {"F4", screen::KeyF(4)},
    {"F5", screen::KeyF(5)},
    {"F6", screen::KeyF(6)},
    {"F7", screen::KeyF(7)},
    {"F8", screen::KeyF(8)},
    {"F9", screen::KeyF(9)},
    {"F10", screen::KeyF(10)},
    {"F11", screen::KeyF(11)},
    {"F12", screen::KeyF(12)},
}};

screen::ModMask ModsOf(const DomInput& in) {
  screen::ModMask mods = screen::kModNone;
  if (in.shift) mods |= screen::kModShift;
  if (in.ctrl) mods |= screen::kModCtrl;
  if (in.alt) mods |= screen::kModAlt;
  if (in.meta) mods |= screen::kModMeta;
  return mods;
}

// The one character a key name consists of, or none. Control characters
// are no key names a browser sends, so they are refused too.
std::optional<char32_t> SingleRune(std::string_view name) {
  if (name.empty()) return std::nullopt;
  base::DecodedRune decoded = base::DecodeRune(name);
  if (!decoded.valid || decoded.width != name.size()) return std::nullopt;
  char32_t rune = decoded.rune;
  if (rune < 0x20 || (rune >= 0x7F && rune < 0xA0)) return std::nullopt;
  return rune;
}

bool SideInRange(int64_t side) { return side >= kMinGridSide && side <= kMaxGridSide; }

}  // namespace

// What the page's component and input hooks share with the screen: the
// cells, the render cache and the browsers' sizes.
struct Screen::Core {
  Core(std::shared_ptr<screen::SimulationScreen> sim_in, const Theme& theme, MouseMove move)
      : sim(std::move(sim_in)), mouse_move(move), renderer(theme) {}

  // The cached grid HTML, rendered when there is none yet.
  std::string Html() {
    std::lock_guard lock(frame_mu);
    if (html.empty()) html = renderer.Render(sim->ShownCells(), sim->Cursor());
    return html;
  }
  void Render() {
    std::lock_guard lock(frame_mu);
    html = renderer.Render(sim->ShownCells(), sim->Cursor());
  }
  bool ResizeGrid(int64_t cols, int64_t rows);
  void HandleEvent(const quoma::DomEvent& event);
  void HandleClient(const std::string& client, bool connected);
  void InjectKey(const DomInput& in);
  void InjectMouse(const DomInput& in);
  void InjectWheel(const DomInput& in);
  void ResizeClient(const std::string& client, int64_t cols, int64_t rows);
  // Renders without refreshing: the input path's dispatch pushes the page
  // right after the event.
  void ForceFrame() { Render(); }
  std::pair<int, int> ClampCell(int64_t x, int64_t y) const;

  const std::shared_ptr<screen::SimulationScreen> sim;
  const MouseMove mouse_move;

  std::mutex frame_mu;
  std::string html;       // guarded by frame_mu; empty until the first render
  GridRenderer renderer;  // guarded by frame_mu (holds the style cache)

  std::mutex sizes_mu;
  std::map<std::string, std::pair<int, int>> sizes;  // guarded by sizes_mu
};

namespace {

// The page component: the screen element around the cached grid HTML.
class ScreenCompo final : public quoma::Compo {
 public:
  ScreenCompo(std::shared_ptr<Screen::Core> core, std::shared_ptr<morvex::machine::Machine> mach)
      : core_(std::move(core)), mach_(std::move(mach)) {}
  std::shared_ptr<morvex::machine::Machine> Mach() override { return mach_; }
  weft::app::UIPtr Render() override {
    auto [cols, rows] = core_->sim->Size();
    return ScreenElement(cols, rows, core_->mouse_move.Hover, core_->Html());
  }

 private:
  std::shared_ptr<Screen::Core> core_;
  std::shared_ptr<morvex::machine::Machine> mach_;
};

}  // namespace

Screen::Screen(Private, ScreenOpts opts)
    : sim_(std::make_shared<screen::SimulationScreen>(
          static_cast<int>(opts.Cols), static_cast<int>(opts.Rows), kScreenEventCapacity)),
      core_(std::make_shared<Core>(sim_, opts.Theme, opts.MouseMove)),
      theme_(opts.Theme),
      font_size_(opts.FontSize),
      font_family_(std::move(opts.FontFamily)),
      title_(std::move(opts.Title)),
      refresh_interval_(opts.RefreshInterval),
      debounce_(opts.Opts.Debounce) {}

Screen::~Screen() { Fini(); }

base::Result<std::shared_ptr<Screen>> NewScreen(const base::Context& ctx, ScreenOpts opts) {
  // Defaults, on this copy.
  if (opts.Cols <= 0) opts.Cols = 80;
  if (opts.Rows <= 0) opts.Rows = 25;
  opts.Cols = std::min<int64_t>(opts.Cols, kMaxGridSide);
  opts.Rows = std::min<int64_t>(opts.Rows, kMaxGridSide);
  if (opts.FontSize <= 0) opts.FontSize = 14;
  if (opts.FontFamily.empty()) opts.FontFamily = kDefaultFontFamily;
  opts.Theme = ThemeWithDefaults(opts.Theme);
  if (opts.Title.empty()) opts.Title = "quoma";
  if (opts.Opts.Debounce <= std::chrono::nanoseconds::zero()) {
    opts.Opts.Debounce = kDefaultScreenDebounce;
  }

  // The simulation screen, ready and blank.
  auto screen = std::make_shared<Screen>(Screen::Private{}, opts);
  if (base::Error err = screen->sim_->Init()) return err;
  screen->sim_->Clear();
  screen->sim_->Show();
  screen->sim_->EnableMouse();
  auto [child, cancel] = base::WithCancel(ctx);
  screen->ctx_ = child;
  screen->cancel_ = cancel;

  // The page's options, wrapped around the caller's.
  quoma::Opts page_opts = opts.Opts;
  bool built_in = !page_opts.HtmlPage;
  std::string head = "<style>" + ScreenCss(opts.Theme, opts.FontFamily, opts.FontSize, built_in) +
                     "</style><script>" + std::string(TermScript()) + "</script>";
  std::function<std::string(std::string_view)> shell = page_opts.HtmlPage;
  if (built_in) {
    shell = [title = base::EscapeHtml(opts.Title)](std::string_view body) {
      std::string out = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>";
      out += title;
      out += "</title></head><body>";
      out += body;
      out += "</body></html>";
      return out;
    };
  }
  page_opts.HtmlPage = [shell, head](std::string_view body) {
    return InjectHead(shell(body), head);
  };
  page_opts.OnEvent = [core = screen->core_,
                       user = opts.Opts.OnEvent](const quoma::DomEvent& event) {
    core->HandleEvent(event);
    if (user) user(event);
  };
  page_opts.OnClient = [core = screen->core_, user = opts.Opts.OnClient](const std::string& client,
                                                                         bool connected) {
    core->HandleClient(client, connected);
    if (user) user(client, connected);
  };

  // The machine, the component and the page.
  screen->mach_ = morvex::machine::Machine::New(child, morvex::machine::Schema{{"Ready", {}}});
  auto compo = std::make_shared<ScreenCompo>(screen->core_, screen->mach_);
  base::Result<std::shared_ptr<quoma::Page<ScreenCompo>>> page =
      quoma::New(child, compo, std::move(page_opts));
  if (!page.ok()) {
    cancel();
    screen->sim_->Fini();
    screen->mach_->Dispose();
    std::call_once(screen->fini_once_, [] {});
    return page.error();
  }
  screen->page_ = *page;
  return screen;
}

void Screen::Fini() {
  std::call_once(fini_once_, [this] {
    {
      std::lock_guard lock(mu_);
      if (refresh_timer_) {
        refresh_timer_->stop.Close();
        refresh_timer_.reset();
      }
    }
    sim_->Fini();
    if (page_) page_->Dispose();
    if (cancel_) cancel_();
    if (mach_) mach_->Dispose();
  });
}

// ---- frames

void Screen::Show() {
  sim_->Show();
  bool first = false;
  {
    std::lock_guard lock(mu_);
    first = !primed_;
    primed_ = true;
  }
  core_->Render();
  if (first) {
    RefreshNow();
  } else if (Clients() > 0) {
    ScheduleRefresh();
  }
}

void Screen::Sync() {
  sim_->Show();
  core_->Render();
  RefreshNow();
}

std::string Screen::GridHtml() { return core_->Html(); }

void Screen::ScheduleRefresh() {
  std::unique_lock lock(mu_);
  if (refresh_timer_) return;  // the pending timer carries this frame too
  auto now = std::chrono::steady_clock::now();
  std::chrono::nanoseconds wait{0};
  if (refresh_interval_ > std::chrono::nanoseconds::zero()) {
    wait = refresh_interval_ - (now - last_refresh_);
  }
  if (wait <= std::chrono::nanoseconds::zero()) {
    lock.unlock();
    RefreshNow();
    return;
  }
  auto timer = std::make_shared<RefreshTimer>();
  refresh_timer_ = timer;
  base::Go("term-refresh", [self = shared_from_this(), timer, deadline = now + wait] {
    base::WaitResult waited = base::WaitAny(self->ctx_, deadline, {timer->stop});
    if (waited.reason != base::WaitReason::kDeadline) return;
    {
      std::lock_guard lock(self->mu_);
      if (self->refresh_timer_ != timer) return;
      self->refresh_timer_.reset();
    }
    self->RefreshNow();
  });
}

void Screen::RefreshNow() {
  if (ctx_.Err()) return;
  {
    std::lock_guard lock(mu_);
    last_refresh_ = std::chrono::steady_clock::now();
    ++refreshes_;
  }
  page_->Refresh(ctx_);
}

int Screen::RefreshCount() const {
  std::lock_guard lock(mu_);
  return refreshes_;
}

bool Screen::ResizeGrid(int64_t cols, int64_t rows) { return core_->ResizeGrid(cols, rows); }

void Screen::HandleEvent(const quoma::DomEvent& event) { core_->HandleEvent(event); }

void Screen::HandleClient(const std::string& client, bool connected) {
  core_->HandleClient(client, connected);
}

int Screen::Clients() const { return page_ ? page_->Clients() : 0; }

base::http::Handler Screen::Handler() { return page_->NewHandler(); }

std::optional<std::string> Screen::PageHtml() { return page_->HTML(); }

// ---- browser input

void Screen::Core::HandleEvent(const quoma::DomEvent& event) {
  DomInput in;
  if (!event.Data.empty()) {
    if (event.Data.size() > kMaxInputBytes) return;
    DomInput decoded;
    if (!base::DecodeJson(event.Data, &decoded).ok()) return;
    in = std::move(decoded);
  }
  if (event.Type == "term-key") {
    InjectKey(in);
  } else if (event.Type == "term-mouse") {
    InjectMouse(in);
  } else if (event.Type == "term-wheel") {
    InjectWheel(in);
  } else if (event.Type == "term-resize") {
    if (!event.Client.empty()) {
      ResizeClient(event.Client, in.cols, in.rows);
    } else if (!ResizeGrid(in.cols, in.rows)) {
      ForceFrame();
    }
  }
}

void Screen::Core::InjectKey(const DomInput& in) {
  screen::ModMask mods = ModsOf(in);
  for (const KeyName& entry : kKeyTable) {
    if (entry.browser == in.key) {
      sim->InjectEvent(screen::NewEventKey(entry.key, 0, mods));
      return;
    }
  }
  char32_t rune = 0;
  if (in.key == " " || in.key == "Spacebar") {
    rune = U' ';
  } else if (std::optional<char32_t> single = SingleRune(in.key)) {
    rune = *single;
  } else {
    return;  // modifier names, dead keys and named keys without a terminal key
  }
  // A full queue refuses the event: the browser's key is lost.
  sim->InjectEvent(screen::NewEventKey(screen::kKeyRune, rune, mods));
}

void Screen::Core::InjectMouse(const DomInput& in) {
  if (in.action != "down" && in.action != "up" && in.action != "move") return;
  auto mask = static_cast<screen::ButtonMask>(in.buttons & 7);
  if (in.action == "down" && mask == screen::kButtonNone) {
    switch (in.button) {
      case 0:
        mask = screen::kButtonPrimary;
        break;
      case 1:
        mask = screen::kButtonMiddle;
        break;
      case 2:
        mask = screen::kButtonSecondary;
        break;
      default:
        break;
    }
  }
  if (in.action == "move" && mask == screen::kButtonNone && !mouse_move.Hover) return;
  auto [x, y] = ClampCell(in.x, in.y);
  sim->InjectMouse(x, y, mask, ModsOf(in));
}

void Screen::Core::InjectWheel(const DomInput& in) {
  screen::ButtonMask mask = screen::kButtonNone;
  if (in.delta_y < 0) mask |= screen::kWheelUp;
  if (in.delta_y > 0) mask |= screen::kWheelDown;
  if (in.delta_x < 0) mask |= screen::kWheelLeft;
  if (in.delta_x > 0) mask |= screen::kWheelRight;
  if (mask == screen::kButtonNone) return;
  auto [x, y] = ClampCell(in.x, in.y);
  sim->InjectMouse(x, y, mask, ModsOf(in));
}

std::pair<int, int> Screen::Core::ClampCell(int64_t x, int64_t y) const {
  auto [width, height] = sim->Size();
  if (width <= 0 || height <= 0) return {0, 0};
  return {static_cast<int>(std::clamp<int64_t>(x, 0, width - 1)),
          static_cast<int>(std::clamp<int64_t>(y, 0, height - 1))};
}

// ---- sizes

bool Screen::Core::ResizeGrid(int64_t cols, int64_t rows) {
  if (!SideInRange(cols) || !SideInRange(rows)) return false;
  std::lock_guard lock(frame_mu);
  if (sim->Size() == std::pair<int, int>(static_cast<int>(cols), static_cast<int>(rows))) {
    return false;
  }
  sim->SetSize(static_cast<int>(cols), static_cast<int>(rows));
  return true;
}

void Screen::Core::ResizeClient(const std::string& client, int64_t cols, int64_t rows) {
  if (!SideInRange(cols) || !SideInRange(rows)) return;
  std::pair<int, int> smallest;
  {
    std::lock_guard lock(sizes_mu);
    sizes[client] = {static_cast<int>(cols), static_cast<int>(rows)};
    smallest = {kMaxGridSide, kMaxGridSide};
    for (const auto& [id, size] : sizes) {
      smallest.first = std::min(smallest.first, size.first);
      smallest.second = std::min(smallest.second, size.second);
    }
  }
  if (!ResizeGrid(smallest.first, smallest.second)) ForceFrame();
}

void Screen::Core::HandleClient(const std::string& client, bool connected) {
  if (connected) return;
  std::optional<std::pair<int, int>> smallest;
  {
    std::lock_guard lock(sizes_mu);
    sizes.erase(client);
    for (const auto& [id, size] : sizes) {
      if (!smallest) smallest = size;
      smallest->first = std::min(smallest->first, size.first);
      smallest->second = std::min(smallest->second, size.second);
    }
  }
  if (smallest && !ResizeGrid(smallest->first, smallest->second)) ForceFrame();
}

}  // namespace grille::term_quoma
