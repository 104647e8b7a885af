// The extension's worker under node, with a stand-in `chrome` holding a few
// windows and tabs in memory, for the C++ tests:
//   node --experimental-websocket worker_node.mjs HOST:PORT [silent]
// Every browser call the service makes is printed as one JSON line
// ({"call": "tabs.update", "args": [...]}) on standard output; "dialing"
// is printed once at the start. A call of windows.remove on an unknown
// window fails, as the browser's would. A window opened at
// "about:blank#stall" makes every later tabs.query and windows.getAll hang,
// as a browser that stopped answering would.
//
// Every socket message the worker sends is printed as the call
// "socket.send" with the frames it carries: "answer" for a response, else
// the method's name ({"call": "socket.send", "args": ["answer",
// "ClientSendPayload"]}).
import { ObjDecoder } from "../src/objstream.js";
import { newProtocolRegistry } from "../src/protocol.js";
import { runWorker } from "../src/worker_main.js";

const [host] = process.argv.slice(2);

function tab(id, windowId, index, url, extra = {}) {
  return { id, windowId, index, url, title: "t" + id, active: index === 0, pinned: false, ...extra };
}

const windows = [
  { id: 1, focused: true, incognito: false, type: "normal", state: "normal",
    tabs: [tab(11, 1, 0, "about:blank"), tab(12, 1, 1, "http://127.0.0.1/page")] },
  { id: 2, focused: false, incognito: false, type: "normal", state: "minimized",
    tabs: [tab(21, 2, 0, "about:blank#ulvane-gen")] },
  // A window the browser lists without tabs.
  { id: 3, focused: false, incognito: true, type: "devtools", state: "normal" },
];
let nextId = 100;
let stalled = false;
const stall = () => new Promise(() => {});

function log(call, args) {
  process.stdout.write(JSON.stringify({ call, args }) + "\n");
}
const allTabs = () => windows.flatMap((w) => w.tabs ?? []);
const copy = (value) => JSON.parse(JSON.stringify(value));

const chrome = {
  tabs: {
    async query(filter) {
      log("tabs.query", [filter]);
      if (stalled) await stall();
      return copy(allTabs());
    },
    async update(id, change) {
      log("tabs.update", [id, change]);
      const found = allTabs().find((t) => t.id === id);
      if (!found) throw new Error(`No tab with id: ${id}.`);
      Object.assign(found, change);
      return copy(found);
    },
    async move(id, where) {
      log("tabs.move", [id, where]);
      const found = allTabs().find((t) => t.id === id);
      if (!found) throw new Error(`No tab with id: ${id}.`);
      found.index = where.index;
      return copy(found);
    },
  },
  windows: {
    async getAll(options) {
      log("windows.getAll", [options]);
      if (stalled) await stall();
      // A window without its tabs list when not asked to populate.
      return copy(windows).map((w) => (options?.populate ? w : { ...w, tabs: undefined }));
    },
    async create(options) {
      log("windows.create", [options]);
      if (options.url === "about:blank#stall") stalled = true;
      const id = nextId++;
      const win = { id, focused: !!options.focused, incognito: false, type: "normal",
                    state: "normal", tabs: [tab(nextId++, id, 0, options.url ?? "chrome://newtab/")] };
      windows.push(win);
      return copy(win);
    },
    async remove(id) {
      log("windows.remove", [id]);
      const at = windows.findIndex((w) => w.id === id);
      if (at < 0) throw new Error(`No window with id: ${id}.`);
      windows.splice(at, 1);
    },
    async update(id, change) {
      log("windows.update", [id, change]);
      const found = windows.find((w) => w.id === id);
      if (!found) throw new Error(`No window with id: ${id}.`);
      for (const w of windows) w.focused = false;
      Object.assign(found, change);
      return copy(found);
    },
  },
};

// The frames of each message sent, read as the host reads the stream:
// values alternate between a header and its body.
class LoggedWebSocket extends globalThis.WebSocket {
  constructor(url) {
    super(url);
    this.decoder = new ObjDecoder(newProtocolRegistry());
    this.atHeader = true;
  }
  send(bytes) {
    const frames = [];
    for (const raw of this.decoder.feed(bytes)) {
      if (this.atHeader) {
        const header = this.decoder.read(raw, "{rpc.Header}");
        frames.push(header.Method === "" ? "answer" : header.Method);
      }
      this.atHeader = !this.atHeader;
    }
    log("socket.send", frames);
    super.send(bytes);
  }
}

log("dialing", [host]);
runWorker({
  __SM_HOST: host,
  __SM_EXT_DIAL: false,
  WebSocket: LoggedWebSocket,
  chrome,
  setTimeout,
  clearTimeout,
  setInterval,
  clearInterval,
});
