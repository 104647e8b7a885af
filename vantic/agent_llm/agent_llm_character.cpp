// The LLM layer's character and phrase variants: restored from the
// framework database or generated and stored there.
#include <yaml-cpp/yaml.h>

#include <array>
#include <string_view>

#include "base/json/codec.h"
#include "base/sqlite/sqlite.h"
#include "vantic/agent_llm/agent_llm.h"
#include "vantic/agent_llm/states/agent_llm_states.h"
#include "vantic/shared/services.h"

namespace vantic::agent_llm {
namespace {

namespace mm = morvex::machine;

// Job titles a generated character's profession is drawn from.
constexpr std::array<std::string_view, 25> kJobTitles = {
    "Administrator",  "Agent",      "Analyst",      "Architect",   "Assistant",
    "Associate",      "Consultant", "Coordinator",  "Designer",    "Developer",
    "Director",       "Engineer",   "Executive",    "Facilitator", "Liaison",
    "Manager",        "Officer",    "Orchestrator", "Planner",     "Producer",
    "Representative", "Specialist", "Strategist",   "Supervisor",  "Technician"};
// A generated character's year: kFirstYear plus a number below kYearSpan.
constexpr int64_t kFirstYear = 1900;
// RandomIndex stays below the span, so an index of 0 gives 1900 and the highest, 119, gives 2019.
constexpr size_t kYearSpan = 120;

}  // namespace

// Keys appear in the order they are emitted. The emitter ends without a line break, so one is
// added to close the last line of the document text.
std::string CharacterYaml(const ResultGenCharacter& character) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  out << YAML::Key << "description" << YAML::Value << character.Description;
  out << YAML::Key << "profession" << YAML::Value << character.Profession;
  out << YAML::Key << "year" << YAML::Value << character.Year;
  out << YAML::Key << "name" << YAML::Value << character.Name;
  out << YAML::EndMap;
  return std::string(out.c_str()) + "\n";
}

// The key goes only to the log, so a line can be traced to its phrase; the listener gets just the
// formatted text.
void AgentLLM::OutputText(std::string_view key, std::string text) {
  Log("output phrase", "key", std::string(key));
  Output(std::move(text), shared::FromAssistant);
}

void AgentLLM::MemoryWipe(const base::Context& ctx, Event* event) {
  // The callback reports its own failures and then returns Ok, so `used` fails only when the
  // queries could not run at all. No error is added twice.
  base::Result<void> used = WithQueries([&](Queries& queries) {
    // The second table is cleared also when the first failed.
    if (base::Result<void> done = queries.DeleteAllCharacter(ctx); !done.ok()) {
      shared::AddErrDB(event, *Mach(), done.error());
    }
    if (base::Result<void> done = queries.DeleteAllResources(ctx); !done.ok()) {
      shared::AddErrDB(event, *Mach(), done.error());
    }
    return base::Ok();
  });
  if (!used.ok()) shared::AddErrDB(event, *Mach(), used.error());
}

// ---- character ----

void AgentLLM::RestoreCharacterState(Event* e) {
  // The handler only starts the read; the forked task decides which state follows. It ends in one
  // of three ways: CharacterReady with a decoded row, GenCharacter when nothing usable is stored,
  // or an error state.
  std::shared_ptr<mm::Machine> mach = Mach();
  base::Context ctx = mach->NewStateCtx(states::AgentLLMStates.RestoreCharacter, e);
  // The task may outlive this handler call, so it holds a shared pointer to the agent and the
  // exported event instead of `this` and `e`.
  std::shared_ptr<AgentLLM> self = Self();
  std::shared_ptr<Event> source = e->Export();
  mach->Fork(ctx, e, [self, ctx, source] {
    mm::Machine& m = *self->Mach();
    base::Result<agent_llm::Character> row = base::Errorf("not read");
    base::Result<void> used = self->WithQueries([&](Queries& queries) {
      row = queries.GetCharacter(ctx);
      return base::Ok();
    });
    if (!used.ok()) {
      shared::AddErrDB(source.get(), m, used.error());
      return;
    }
    // Once the state's context has ended the outcome no longer matters. Checking before the row's
    // error keeps a read that was cut short from being reported as a database failure.
    if (ctx.Err()) return;
    // An empty table is the normal first run, so ErrNoRows falls through to generation below.
    if (!row.ok() && !base::Is(row.error(), base::ErrNoRows)) {
      shared::AddErrDB(source.get(), m, row.error());
      return;
    }
    // A row with an empty Result counts as no character and also leads to GenCharacter. Text that
    // does not decode raises Exception instead, and nothing is generated in its place.
    if (row.ok() && !row->Result.empty()) {
      auto character = std::make_shared<ResultGenCharacter>();
      if (base::Result<void> decoded = base::DecodeJson(row->Result, character.get());
          !decoded.ok()) {
        m.EvAddErrState(source.get(), states::AgentLLMStates.Exception, decoded.error());
        return;
      }
      // The cell is filled before the mutation because CharacterReadyEnter refuses the state while
      // it is empty.
      self->Character.store(std::move(character));
      m.EvAdd1(source.get(), states::AgentLLMStates.CharacterReady);
      return;
    }
    m.EvAdd1(source.get(), states::AgentLLMStates.GenCharacter);
  });
}

void AgentLLM::GenCharacterState(Event* e) {
  std::shared_ptr<mm::Machine> mach = Mach();
  base::Context ctx = mach->NewStateCtx(states::AgentLLMStates.GenCharacter, e);
  std::shared_ptr<AgentLLM> self = Self();
  std::shared_ptr<Event> source = e->Export();
  mach->Fork(ctx, e, [self, ctx, source] {
    mm::Machine& m = *self->Mach();
    // Each attempt draws a new profession and year, so a retry does not repeat the failed request.
    // Only a failed prompt leads to another attempt; a failed encoding or insert does not.
    for (int attempt = 0; attempt < kLLMAttempts; ++attempt) {
      ParamsGenCharacter params;
      params.CharacterProfession = std::string(kJobTitles[RandomIndex(kJobTitles.size())]);
      params.CharacterYear = kFirstYear + static_cast<int64_t>(RandomIndex(kYearSpan));
      base::Result<prompt::PromptAnswer<ResultGenCharacter>> got =
          self->PGenCharacter->Exec(source.get(), params);
      // The call can take long. If the state has ended meanwhile, neither its error nor its
      // character may have an effect, so this comes before both are looked at.
      if (ctx.Err()) return;
      if (!got.ok()) {
        m.EvAddErrState(source.get(), states::AgentLLMStates.ErrAI, got.error());
        continue;
      }
      auto character = std::make_shared<ResultGenCharacter>(got->Result);
      base::Result<std::string> text = base::EncodeJson(*character);
      base::Result<void> stored = base::Ok();
      if (!text.ok()) {
        // An encoding failure takes the same path as a failed insert, so both are reported once
        // below and neither stops the character from being used.
        stored = text.error();
      } else {
        stored = self->WithQueries([&](Queries& queries) -> base::Result<void> {
          TRY(queries.AddCharacter(ctx, *text));
          return base::Ok();
        });
      }
      // Not stored is not lost: the character is still used.
      if (!stored.ok()) shared::AddErrDB(source.get(), m, stored.error());
      self->Character.store(std::move(character));
      m.EvAdd1(source.get(), states::AgentLLMStates.CharacterReady);
      return;
    }
    // Reached only when every attempt failed. ErrAI was added for each of them, and no further
    // state is requested here.
    self->LogErr(states::AgentLLMStates.GenCharacter, base::Errorf("retires reached"), "num",
                 kLLMAttempts);
  });
}

// Runs whenever the state ends, after success or failure, so the history of one generation is not
// left for the next.
void AgentLLM::GenCharacterEnd(Event*) { PGenCharacter->HistClean(); }

// Guards the handlers that follow: the state cannot start without a character to describe.
bool AgentLLM::CharacterReadyEnter(Event*) { return Character.load() != nullptr; }

void AgentLLM::CharacterReadyState(Event*) {
  // This pointer keeps the character alive for the whole handler, even if the shared cell is
  // emptied or replaced.
  std::shared_ptr<ResultGenCharacter> character = Character.load();
  if (!character) return;
  auto doc = std::make_shared<shared::Document>(
      "Character", std::vector<std::string>{CharacterYaml(*character)});
  DocCharacter.store(doc);
  // Phrase generation and orienting both receive the character as a document, so their prompts can
  // draw on it.
  PGenResources->AddDoc(*doc);
  POrienting->AddDoc(*doc);
  // A message of white space alone prints nothing. With the default text, Ann, 1950 and Engineer
  // give "Your host will be Ann from 1950. Profession: Engineer."
  if (CharacterReadyMsg.find_first_not_of(" \t\n\r\v\f") != std::string::npos) {
    Output(
        base::Sprintf(CharacterReadyMsg, character->Name, character->Year, character->Profession),
        shared::FromNarrator);
  }
  (void)OutputPhrase("CharacterReady");  // a missing phrase is no fault here
}

// After this CharacterReady can be entered again only once a restore or a generation has stored a
// character. DocCharacter keeps its last document.
void AgentLLM::CharacterReadyEnd(Event*) { Character.store(nullptr); }

// ---- phrases ----

void AgentLLM::RestoreResourcesState(Event* e) {
  std::shared_ptr<mm::Machine> mach = Mach();
  base::Context ctx = mach->NewStateCtx(states::AgentLLMStates.RestoreResources, e);
  std::shared_ptr<AgentLLM> self = Self();
  std::shared_ptr<Event> source = e->Export();
  mach->Fork(ctx, e, [self, ctx, source] {
    mm::Machine& m = *self->Mach();
    base::Result<std::vector<Resource>> rows = base::Errorf("not read");
    // As with the character, the callback returns Ok and leaves the query's own result in `rows`,
    // which keeps a closed database apart from a failed read.
    base::Result<void> used = self->WithQueries([&](Queries& queries) {
      rows = queries.GetResources(ctx);
      return base::Ok();
    });
    if (!used.ok()) {
      shared::AddErrDB(source.get(), m, used.error());
      return;
    }
    if (ctx.Err()) return;
    if (!rows.ok() && !base::Is(rows.error(), base::ErrNoRows)) {
      shared::AddErrDB(source.get(), m, rows.error());
      return;
    }
    // Other errors have returned above, so a failed result here can only be ErrNoRows. It and an
    // empty list both mean that phrases must be generated.
    if (!rows.ok() || rows->empty()) {
      m.EvAdd1(source.get(), states::AgentLLMStates.GenResources);
      return;
    }
    auto resources = std::make_shared<ResultGenResources>();
    // Rows are grouped by key in reading order: (Hi, Hello), (Hi, Hey), (Bye, Ciao) become two
    // variants under Hi and one under Bye.
    for (const Resource& row : *rows) resources->Phrases[row.Key].push_back(row.Value);
    self->Resources.store(std::move(resources));
    m.EvAdd1(source.get(), states::AgentLLMStates.ResourcesReady);
  });
}

// Phrases already loaded are not generated again; the cell must be empty first.
bool AgentLLM::GenResourcesEnter(Event*) { return Resources.load() == nullptr; }

void AgentLLM::GenResourcesState(Event* e) {
  std::shared_ptr<mm::Machine> mach = Mach();
  base::Context ctx = mach->NewStateCtx(states::AgentLLMStates.GenResources, e);
  // The phrases come from the concrete agent, which must also derive from ChildAPI. It is asked
  // here in the handler, before the fork, so LLMResources does not run in the task.
  auto* child = dynamic_cast<ChildAPI*>(AgentImpl());
  if (child == nullptr) {
    mach->EvAddErrState(e, states::AgentLLMStates.Exception,
                        base::Errorf("the agent does not give its phrases (ChildAPI)"));
    return;
  }
  ParamsGenResources params = child->LLMResources();
  // An agent without phrases needs no LLM call. ResourcesReady is then requested with the cell
  // still empty, and Phrase answers with an empty string.
  if (params.Phrases.empty()) {
    mach->EvAdd1(e, states::AgentLLMStates.ResourcesReady);
    return;
  }
  std::shared_ptr<AgentLLM> self = Self();
  std::shared_ptr<Event> source = e->Export();
  mach->Fork(ctx, e, [self, ctx, source, params = std::move(params)] {
    mm::Machine& m = *self->Mach();
    // Unlike the character's attempts, these all send the same parameters.
    for (int attempt = 0; attempt < kLLMAttempts; ++attempt) {
      base::Result<prompt::PromptAnswer<ResultGenResources>> got =
          self->PGenResources->Exec(source.get(), params);
      if (ctx.Err()) return;
      if (!got.ok()) {
        m.EvAddErrState(source.get(), states::AgentLLMStates.ErrAI, got.error());
        continue;
      }
      auto resources = std::make_shared<ResultGenResources>(std::move(got->Result));
      base::Result<void> used = self->WithQueries([&](Queries& queries) {
        // Each variant is its own insert. If Hi has a, b and c and b fails, a stays stored, c is
        // skipped and the next key is still tried.
        for (const auto& [key, variants] : resources->Phrases) {
          for (const std::string& variant : variants) {
            base::Result<int64_t> id = queries.AddResource(ctx, {.Key = key, .Value = variant});
            if (!id.ok()) {
              shared::AddErrDB(source.get(), m, id.error());
              break;  // the key's other variants are not stored
            }
          }
        }
        return base::Ok();
      });
      if (!used.ok()) shared::AddErrDB(source.get(), m, used.error());
      // The full set is used in memory even when some rows were not stored, and it is in place
      // before ResourcesReady is requested.
      self->Resources.store(std::move(resources));
      m.EvAdd1(source.get(), states::AgentLLMStates.ResourcesReady);
      return;
    }
    self->LogErr(states::AgentLLMStates.GenResources, base::Errorf("retires reached"), "num",
                 kLLMAttempts);
  });
}

void AgentLLM::GenResourcesEnd(Event*) { PGenResources->HistClean(); }

// Emptying the cell lets GenResourcesEnter pass again; until new phrases are stored, Phrase finds
// none.
void AgentLLM::ResourcesReadyEnd(Event*) { Resources.store(nullptr); }

}  // namespace vantic::agent_llm
