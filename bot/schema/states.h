#pragma once
// The application's two state-name records: the agent machine's and the
// Pagloom page machine's (the definitions themselves, never destroyed). The prompts of this
// package take the names of the states they bind to from here.
//
//   bot::schema::RimoStates.HushpostChecking;          // "HushpostChecking"
//   bot::schema::PagloomPageStates.IdentifyingContent;  // "IdentifyingContent"
#include "bot/states/pagloom_page_states.h"
#include "bot/states/rimo_states.h"

namespace bot::schema {

using states::PagloomPageStates;
using states::RimoStates;

}  // namespace bot::schema
