// A small state machine for the worker's tab service: a fixed state list
// and schema, a clock of one tick per state (odd while active), the queue
// tick, and add, remove and set mutations resolved against the schema's
// relations (require, add, remove). Multi states make a new transition on
// every add, two ticks further, even while active.
//
//   const mach = new Machine("rimo-tabs", names, schema);
//   mach.onTransition((tx) => { if (tx.called.includes("TabsList")) ... });
//   mach.add(["TabsList"]);  // kExecuted
//
// A mutation made while a transition's listeners run is queued (kQueued)
// and runs right after; results are then told to nobody.
export const kExecuted = 0;
export const kCanceled = 1;
export const kQueued = 2;

// Mutations queued at once before the machine refuses more: a listener
// that adds in a loop cannot grow the queue without bound.
export const kMaxQueue = 1000;

export class Machine {
  constructor(id, names, schema) {
    this.id = id;
    this.names = names;
    this.schema = schema;
    this.index = new Map(names.map((name, i) => [name, i]));
    this.ticks = names.map(() => 0);
    this.queueTick = 1;
    this.machTick = 0;
    this.listeners = [];
    this.queue = [];
    this.running = false;
  }

  onTransition(fn) {
    this.listeners.push(fn);
  }

  is(state) {
    const i = this.index.get(state);
    return i !== undefined && this.ticks[i] % 2 === 1;
  }
  active() {
    return this.names.filter((name) => this.is(name));
  }

  add(states, args = {}) {
    return this.mutate("add", states, args);
  }
  remove(states, args = {}) {
    return this.mutate("remove", states, args);
  }
  set(states, args = {}) {
    return this.mutate("set", states, args);
  }

  mutate(type, states, args) {
    if (this.running) {
      if (this.queue.length >= kMaxQueue) return kCanceled;
      this.queue.push({ type, states, args });
      this.queueTick++;
      return kQueued;
    }
    this.queueTick++;
    this.running = true;
    let result;
    try {
      result = this.transition(type, states, args);
      while (this.queue.length > 0) {
        const next = this.queue.shift();
        this.transition(next.type, next.states, next.args);
      }
    } finally {
      this.running = false;
    }
    return result;
  }

  rel(state, relation) {
    return this.schema[state]?.[relation] ?? [];
  }

  transition(type, called, args) {
    if (called.some((state) => !this.index.has(state))) return kCanceled;
    const before = new Set(this.active());
    const target = new Set(type === "set" ? [] : before);
    if (type === "remove") {
      for (const state of called) target.delete(state);
    } else {
      // The called states, those they add (transitively), less those they remove.
      const adding = [...called];
      for (let i = 0; i < adding.length; i++) {
        for (const more of this.rel(adding[i], "add")) {
          if (this.index.has(more) && !adding.includes(more)) adding.push(more);
        }
      }
      for (const state of adding) target.add(state);
      for (const state of adding) {
        for (const gone of this.rel(state, "remove")) {
          if (!called.includes(gone)) target.delete(gone);
        }
      }
    }
    // States whose requirements are gone go too, until none is left.
    for (let changed = true; changed;) {
      changed = false;
      for (const state of [...target]) {
        if (this.rel(state, "require").some((needed) => !target.has(needed))) {
          target.delete(state);
          changed = true;
        }
      }
    }
    if (type !== "remove" && called.some((state) => !target.has(state))) return kCanceled;

    const added = [];
    const removed = [];
    for (const state of target) {
      const i = this.index.get(state);
      if (!before.has(state)) {
        this.ticks[i] += 1;
        added.push(state);
      } else if (type !== "remove" && called.includes(state) && this.schema[state]?.multi) {
        this.ticks[i] += 2;
        added.push(state);
      }
    }
    for (const state of before) {
      if (!target.has(state)) {
        this.ticks[this.index.get(state)] += 1;
        removed.push(state);
      }
    }
    const tx = { type, called, args, added, removed };
    for (const listener of this.listeners) {
      try {
        listener(tx);
      } catch (err) {
        console.error(`${this.id}: listener: ${err.message}`);
      }
    }
    return kExecuted;
  }
}
