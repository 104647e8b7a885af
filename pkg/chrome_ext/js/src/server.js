// The part of an mRPC server (morvex/pkg/rpc/server.h) the tab service
// needs, over one connection: "Hello" answered with the schema and the state
// list, "Handshake", the mutations "Add", "AddNS", "Remove" and "Set" with
// the clock update in their answer, "Sync", "ArgsBase" and "Close"; clock
// pushes ("ClientSetClock") after the machine's own transitions; payloads
// to the client ("ClientSendPayload").
//
//   const server = new MrpcServer(mach, (bytes) => socket.send(bytes), onEnd);
//   socket.onmessage = (m) => server.feed(new Uint8Array(m.data));
//   await server.sendPayload("tabs", JSON.stringify(tabs));
//
// Clocks travel in the deep form only (tick deltas, every state tracked
// unless the client names some); a client asking for shallow clocks,
// mutation batches or no schema is refused in "Hello". The checksum is the
// C++ side's: (machine tick mod 65535 + queue tick + sum of the tracked
// ticks) mod 65536.
//
// Writes may be held (hold) while a list the client waits for is made: the
// answer of the mutation that asked for it, and whatever else is written
// meanwhile, then leave in order with the list's payload, in one socket
// message. Every message the browser's socket carries is a hand-over
// between its processes and a good part of a list's round trip.
import { AnyValue, concatBytes } from "./objstream.js";
import * as p from "./protocol.js";
import { RpcClosingError, RpcEndpoint } from "./rpc.js";

export function checksum(machTick, queueTick, sum) {
  return Number((BigInt(machTick % 65535) + BigInt(queueTick) + BigInt(sum)) & 0xffffn);
}

// Positions travel as 16-bit numbers.
export const kMaxServedStates = 65536;

// The longest writes are held: a browser call that never ends must not
// keep the client's answers from it.
export const kMaxHoldMs = 50;

export class MrpcServer {
  constructor(mach, send, onEnd = () => {}, registry = p.newProtocolRegistry()) {
    this.mach = mach;
    this.sendBytes = send;
    this.rpc = new RpcEndpoint((bytes) => this.write(bytes), registry,
                               (cause) => this.ended(cause));
    this.onEnd = onEnd;
    this.helloDone = false;
    this.handshaken = false;
    this.tracked = [];  // tracked positions
    this.last = null;   // the snapshot the client's clock is at
    this.pushScheduled = false;
    this.closed = false;
    this.holds = 0;        // holds not yet released
    this.holdRound = 0;    // raised when the limit ends every hold at once
    this.holdUntil = 0;    // Date.now() at which the holds end
    this.holdLimit = null; // the timer that ends them then
    this.heldBytes = [];   // messages written while held, in order
    this.register();
    mach.onTransition(() => this.schedulePush());
  }

  feed(bytes) {
    this.rpc.feed(bytes);
  }

  close() {
    this.rpc.close(null);
  }

  ended(cause) {
    if (this.closed) return;
    // What was written before the end leaves first, held or not: the answer
    // of a Close, or the error that ends the connection, and those before.
    clearTimeout(this.holdLimit);
    this.holdLimit = null;
    this.holds = 0;
    this.holdRound++;
    try {
      this.flush();
    } catch (err) {
      // The socket is gone: nothing more leaves.
    }
    this.closed = true;
    this.onEnd(cause);
  }

  write(bytes) {
    if (this.holds > 0) {
      this.heldBytes.push(bytes);
      return;
    }
    this.sendBytes(bytes);
  }

  // Holds writes until the returned release is called (the first call
  // counts), or for kMaxHoldMs at most. One limit timer serves the holds
  // that follow each other within it: a timer for every list would cost
  // the worker more than the message it saves.
  hold() {
    if (this.closed) return () => {};
    if (this.holds++ === 0) {
      this.holdUntil = Date.now() + kMaxHoldMs;
      if (this.holdLimit === null) this.armHoldLimit(kMaxHoldMs);
    }
    const round = this.holdRound;
    let released = false;
    return () => {
      if (released || round !== this.holdRound) return;
      released = true;
      if (--this.holds === 0) this.flush();
    };
  }

  armHoldLimit(ms) {
    this.holdLimit = setTimeout(() => {
      this.holdLimit = null;
      if (this.holds === 0 || this.closed) return;
      const left = this.holdUntil - Date.now();
      if (left > 0) {
        this.armHoldLimit(left);
        return;
      }
      // Every hold ends; their releases then do nothing.
      this.holds = 0;
      this.holdRound++;
      this.flush();
    }, ms);
  }

  flush() {
    const held = this.heldBytes;
    if (held.length === 0 || this.closed) return;
    this.heldBytes = [];
    this.sendBytes(concatBytes(held));
  }

  register() {
    const rpc = this.rpc;
    rpc.handle(p.kServerHello, "{rpc.MsgCliHello}", "{rpc.MsgSrvHello}", (req) => this.hello(req));
    rpc.handle(p.kServerHandshake, "{rpc.MsgEmpty}", "{rpc.MsgEmpty}", () => this.handshake());
    for (const method of [p.kServerAdd, p.kServerRemove, p.kServerSet]) {
      rpc.handle(method, "{rpc.MsgCliMutation}", "{rpc.MsgSrvMutation}",
                 (req) => this.mutation(method, req));
    }
    rpc.handle(p.kServerAddNS, "{rpc.MsgCliMutation}", "{rpc.MsgEmpty}", (req) => {
      this.mutation(p.kServerAdd, req);
      return {};
    });
    rpc.handle(p.kServerSync, "{rpc.MsgEmpty}", "{rpc.MsgSrvSync}", () => this.sync());
    rpc.handle(p.kServerArgs, "{rpc.MsgEmpty}", "{rpc.MsgSrvArgs}", () => {
      this.checkHandshaken();
      return { Args: [] };
    });
    rpc.handle(p.kServerBye, "{rpc.MsgEmpty}", "{rpc.MsgEmpty}", () => {
      this.checkHandshaken();
      // The answer leaves before the connection ends.
      setTimeout(() => this.close(), 20);
      return {};
    });
  }

  hello(req) {
    if (req.Id === "") throw new RpcClosingError("invalid params");
    if (!req.SyncSchema || req.SyncMutations || req.ShallowClocks) {
      throw new RpcClosingError("invalid params: this server sends deep clocks with its schema");
    }
    const names = this.mach.names;
    const allowed = new Set(req.AllowedStates);
    const skipped = new Set(req.SkippedStates);
    this.tracked = [];
    names.forEach((name, i) => {
      if ((allowed.size === 0 || allowed.has(name)) && !skipped.has(name)) this.tracked.push(i);
    });
    const time = names.map(() => 0);
    for (const i of this.tracked) time[i] = this.mach.ticks[i];
    const schema = {};
    for (const name of names) {
      const state = this.mach.schema[name] ?? {};
      schema[name] = {
        Auto: !!state.auto,
        Multi: !!state.multi,
        Require: state.require ?? [],
        Add: state.add ?? [],
        Remove: state.remove ?? [],
        After: state.after ?? [],
        Tags: state.tags ?? [],
      };
    }
    this.last = this.snapshot();
    this.last.machTick = 0;  // the client starts at machine tick 0
    this.last.checksum = checksum(0, this.last.queueTick, this.last.sum);
    this.helloDone = true;
    this.handshaken = false;
    return {
      Schema: schema,
      Serialized: {
        ID: this.mach.id,
        StateNames: names,
        Time: time,
        QueueTick: this.mach.queueTick,
        MachineTick: 0,
        Tags: [],
      },
      StatesCount: names.length,
    };
  }

  handshake() {
    if (!this.helloDone) throw new RpcClosingError("not connected");
    this.handshaken = true;
    return {};
  }

  checkHandshaken() {
    if (!this.handshaken) throw new RpcClosingError("not connected");
  }

  // The machine's clock as the client tracks it.
  snapshot() {
    const time = this.mach.ticks.slice();
    let sum = 0;
    if (this.tracked.length === 0) {
      for (const tick of time) sum += tick;
    } else {
      for (const i of this.tracked) sum += time[i];
    }
    const queueTick = this.mach.queueTick;
    const machTick = this.mach.machTick;
    return { time, sum, queueTick, machTick, checksum: checksum(machTick, queueTick, sum) };
  }

  // The update from the client's clock to now, which it then is at.
  update() {
    const newest = this.snapshot();
    const last = this.last;
    const update = { Indexes: [], Ticks: [], QueueTick: 0, MachTick: 0, Checksum: newest.checksum };
    for (const i of this.tracked) {
      if (i >= kMaxServedStates) continue;
      const delta = newest.time[i] - (last.time[i] ?? 0);
      if (delta === 0) continue;
      update.Indexes.push(i);
      update.Ticks.push(delta);
    }
    update.QueueTick = (newest.queueTick - last.queueTick) & 0xffff;
    update.MachTick = (newest.machTick - last.machTick) & 0xff;
    this.last = newest;
    return update;
  }

  mutation(method, req) {
    this.checkHandshaken();
    if (req.States.length === 0) throw new Error("invalid params");
    const names = this.mach.names;
    const states = req.States.map((position) => {
      if (typeof position !== "number" || position < 0 || position >= names.length) {
        throw new Error(`invalid params: state position ${position} out of range`);
      }
      return names[position];
    });
    // The arguments as plain values.
    const args = {};
    for (const [key, value] of Object.entries(req.Args)) {
      args[key] = value instanceof AnyValue ? value.value : value;
    }
    const result = method === p.kServerAdd ? this.mach.add(states, args)
                 : method === p.kServerRemove ? this.mach.remove(states, args)
                 : this.mach.set(states, args);
    return { Update: this.update(), Result: result };
  }

  sync() {
    this.checkHandshaken();
    const newest = this.snapshot();
    const time = newest.time.map((tick, i) => (this.tracked.includes(i) ? tick : 0));
    this.last = newest;
    return { Time: time, QueueTick: newest.queueTick, MachTick: newest.machTick };
  }

  // Pushes once per turn of the event loop, after the transitions of it.
  schedulePush() {
    if (this.pushScheduled || !this.handshaken || this.closed) return;
    this.pushScheduled = true;
    queueMicrotask(() => {
      this.pushScheduled = false;
      this.push();
    });
  }

  push() {
    if (!this.handshaken || this.closed) return;
    const newest = this.snapshot();
    if (newest.sum === this.last.sum && newest.queueTick === this.last.queueTick &&
        newest.machTick === this.last.machTick) {
      return;
    }
    try {
      this.rpc.notify(p.kClientUpdate, this.update(), "{rpc.MsgSrvUpdate}");
    } catch (err) {
      this.rpc.close(err);
    }
  }

  // Sends a payload whose data is `text`, with an empty destination, token,
  // source and source transition.
  async sendPayload(name, text) {
    if (!this.handshaken || this.closed) throw new Error("not connected");
    // Clock changes go first: the client sees the transition that made it.
    this.push();
    const payload = {
      Name: name,
      Destination: "",
      Data: new AnyValue("string", text),
      Token: "",
      Source: "",
      SourceTx: "",
    };
    await this.rpc.call(p.kClientSendPayload, payload, "{rpc.MsgSrvPayload}", "{rpc.MsgEmpty}");
  }
}
