// The tab service: what each of its states does with the browser's tabs and
// windows (`chrome.tabs`, `chrome.windows`), and the lists it sends back as
// the payloads "tabs" and "windows" (JSON with the host's TabInfo and
// WindowInfo keys; a text the browser leaves out is empty, a window without
// a tabs list has "tabs": null).
//
//   const service = new TabService(chrome);
//   service.attach(server);  // an MrpcServer over service.mach
//
// A browser call that fails adds Exception with its message; nothing else
// is sent for it, and the host's wait ends by its own timeout.
import { Machine } from "./machine.js";
import { S, kNames, kSchema, kServiceId } from "./service_schema.js";

// How often the service adds its own Heartbeat: the push it makes is
// traffic on the socket, which keeps the browser from stopping an idle
// worker (about 30 s).
export const kHeartbeatMs = 20000;

export function tabInfo(tab) {
  return {
    id: tab.id ?? 0,
    index: tab.index ?? 0,
    pinned: !!tab.pinned,
    active: !!tab.active,
    url: tab.url ?? "",
    title: tab.title ?? "",
    windowId: tab.windowId ?? 0,
  };
}

export function windowInfo(win) {
  return {
    id: win.id ?? 0,
    focused: !!win.focused,
    incognito: !!win.incognito,
    type: win.type ?? "",
    state: win.state ?? "",
    tabs: Array.isArray(win.tabs) ? win.tabs.map(tabInfo) : null,
  };
}

export class TabService {
  constructor(chrome) {
    this.chrome = chrome;
    this.mach = new Machine(kServiceId, kNames, kSchema);
    this.server = null;
    this.mach.onTransition((tx) => {
      if (tx.type === "remove") return;
      for (const state of tx.added) {
        if (tx.called.includes(state)) this.run(state, tx.args);
      }
    });
  }

  // The connection the lists go to; none while disconnected.
  attach(server) {
    this.server = server;
  }
  detach(server) {
    if (this.server === server) this.server = null;
  }

  fail(state, err) {
    console.error(`${kServiceId}: ${state}: ${err?.message ?? err}`);
    this.mach.add([S.Exception], { err: String(err?.message ?? err) });
  }

  run(state, args) {
    const job = this.job(state, args);
    if (job) job.catch((err) => this.fail(state, err));
  }

  job(state, args) {
    const { tabs, windows } = this.chrome;
    switch (state) {
      case S.TabsList:
        return this.sendList("tabs", async () => (await tabs.query({})).map(tabInfo));
      case S.WindowsList:
        return this.sendList("windows", async () =>
          (await windows.getAll({ populate: true })).map(windowInfo));
      case S.TabPin:
        return (async () => {
          await tabs.update(args.tabId, { pinned: !!args.pinned });
          this.mach.add([S.TabsList]);
        })();
      case S.TabMove:
        return (async () => {
          await tabs.move(args.tabId, { index: args.index });
          this.mach.add([S.TabsList]);
        })();
      case S.WindowNew:
        return (async () => {
          const create = { focused: args.focused ?? true };
          if (args.url) create.url = args.url;
          for (const key of ["type", "state", "left", "top", "width", "height"]) {
            if (args[key] !== undefined && args[key] !== null) create[key] = args[key];
          }
          await windows.create(create);
          this.mach.add([S.TabsList]);
          this.mach.add([S.WindowsList]);
        })();
      case S.WindowClose:
        return (async () => {
          await windows.remove(args.windowId);
          this.mach.add([S.TabsList]);
          this.mach.add([S.WindowsList]);
        })();
      case S.WindowFocus:
        return (async () => {
          await windows.update(args.windowId, { focused: true });
          this.mach.add([S.WindowsList]);
        })();
      default:
        return null;
    }
  }

  // Sends the list `make` gives as the payload `name`, the connection's
  // writes held until the payload is written, so the answer of the
  // mutation that asked for the list leaves with it.
  async sendList(name, make) {
    const release = this.server ? this.server.hold() : () => {};
    let sent;
    try {
      // sendPayload writes before its first wait.
      sent = this.send(name, await make());
    } finally {
      release();
    }
    await sent;
  }

  async send(name, list) {
    const server = this.server;
    if (!server) return;  // the host asks again once it is back
    await server.sendPayload(name, JSON.stringify(list));
  }
}
