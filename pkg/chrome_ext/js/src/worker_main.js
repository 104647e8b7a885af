// The extension's worker: serves the tab service over mRPC through the
// host web server's listen tunnel. The stub "worker.js" sets the globals
// first: self.__SM_HOST (the host's "host:port") and self.__SM_EXT_DIAL
// (false: dial the tunnel and serve there, the only mode built).
//
// The socket is "ws://" + host + "/listen/chrome-srv-rimo-tabs/127.0.0.1:0";
// a dial that has not opened within 5 s is given up, and a lost or failed
// connection is dialled again 5 s later.
import { MrpcServer } from "./server.js";
import { S, kServiceId } from "./service_schema.js";
import { TabService, kHeartbeatMs } from "./tab_service.js";

export const kTunnelId = "chrome-srv-" + kServiceId;
export const kDialTimeoutMs = 5000;
export const kRedialMs = 5000;

// Runs the worker in `scope` (the worker's global object, or a test's
// stand-in with WebSocket, chrome, setTimeout and the two globals).
export function runWorker(scope) {
  const host = scope.__SM_HOST;
  if (scope.__SM_EXT_DIAL !== false) {
    console.error(`${kServiceId}: only the tunnel mode is built (__SM_EXT_DIAL = false)`);
    return null;
  }
  const service = new TabService(scope.chrome);
  const url = `ws://${host}/listen/${kTunnelId}/127.0.0.1:0`;
  let socket = null;
  let redial = null;

  const dialLater = () => {
    if (redial !== null) return;
    redial = scope.setTimeout(() => {
      redial = null;
      dial();
    }, kRedialMs);
  };

  const dial = () => {
    let ws;
    try {
      ws = new scope.WebSocket(url);
    } catch (err) {
      console.error(`${kServiceId}: dial ${url}: ${err.message}`);
      dialLater();
      return;
    }
    socket = ws;
    ws.binaryType = "arraybuffer";
    let server = null;
    let ended = false;
    const end = () => {
      if (ended) return;
      ended = true;
      scope.clearTimeout(limit);
      if (server) {
        service.detach(server);
        server.close();
      }
      try {
        ws.close();
      } catch (err) {
        // already closing
      }
      if (socket === ws) socket = null;
      dialLater();
    };
    const limit = scope.setTimeout(() => {
      if (server === null) end();
    }, kDialTimeoutMs);
    ws.onopen = () => {
      scope.clearTimeout(limit);
      server = new MrpcServer(service.mach, (bytes) => ws.send(bytes), () => end());
      service.attach(server);
    };
    ws.onmessage = (message) => {
      if (!server) return;
      if (typeof message.data === "string") {
        // A text message has no place on a binary stream.
        end();
        return;
      }
      server.feed(new Uint8Array(message.data));
    };
    ws.onclose = end;
    ws.onerror = end;
  };

  dial();
  const heartbeat = scope.setInterval(() => service.mach.add([S.Heartbeat]), kHeartbeatMs);
  return {
    service,
    stop() {
      scope.clearInterval(heartbeat);
      if (redial !== null) scope.clearTimeout(redial);
      redial = -1;  // no more dials
      if (socket) socket.close();
    },
  };
}
