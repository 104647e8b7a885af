// The published statechart interpreter's toggle, the peer of the machine
// engine's BM_ToggleNoHandlers: one actor of a two-state machine receives
// TOGGLE events, each one transition. Run by morvex_machine_bench as a child:
//   node xstate_toggle.mjs EVENTS
// prints the CPU nanoseconds (user and system, all of node's threads) that
// EVENTS sends took, after a warm-up of as many sends (so the JIT has
// compiled the path), on one line. CPU time, as the benchmark's own side
// counts it: on a loaded host wall time would charge the peer for the time
// it waited for a core.
import { createActor, createMachine } from 'xstate';

const events = Number(process.argv[2] ?? '100000');
if (!Number.isSafeInteger(events) || events <= 0) {
  console.error(`xstate_toggle: bad event count ${process.argv[2]}`);
  process.exit(2);
}

const toggle = createMachine({
  id: 'toggle',
  initial: 'inactive',
  states: {
    inactive: { on: { TOGGLE: 'active' } },
    active: { on: { TOGGLE: 'inactive' } },
  },
});

const actor = createActor(toggle);
actor.start();
const event = { type: 'TOGGLE' };
for (let i = 0; i < events; i++) actor.send(event);

const start = process.cpuUsage();
for (let i = 0; i < events; i++) actor.send(event);
const used = process.cpuUsage(start);  // microseconds since `start`
const elapsed = BigInt(used.user + used.system) * 1000n;

// Both loops made an even number of sends, so the actor is where it began.
if (actor.getSnapshot().value !== 'inactive') {
  console.error('xstate_toggle: the actor did not follow the toggles');
  process.exit(1);
}
actor.stop();
console.log(elapsed.toString());
