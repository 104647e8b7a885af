// The bidirectional RPC of base/rpc (rpc.h) over one byte stream: every
// message is a header ("rpc.Header": Seq, Method, Error) and a body, two
// object-stream values; requests are numbered from 1 by their caller and
// sequence 0 marks a notification.
//
//   const rpc = new RpcEndpoint((bytes) => socket.send(bytes), registry);
//   rpc.handle("Ping", "{test.Ping}", "{test.Ping}", (req) => ({ Text: req.Text }));
//   socket.onmessage = (m) => rpc.feed(new Uint8Array(m.data));
//   const answer = await rpc.call("Hello", hello, "{rpc.MsgCliHello}", "{rpc.MsgSrvHello}");
//
// A handler's thrown error travels as its text in "Error" with an empty
// body; an unknown method is answered "rpc: can't find method <name>" with
// the header as body. Input that cannot be decoded, and a request body that
// fails to read, close the endpoint: the stream cannot be trusted past it.
// Requests are served in arrival order; a handler may return a promise.
import { ObjDecoder, ObjEncoder, concatBytes } from "./objstream.js";

export const kRpcShutdown = "rpc: connection is shut down";
export const kRpcUnknownMethod = "rpc: can't find method";

// A handler's error whose text is answered and after which the connection
// ends (the C++ side's RpcClosing).
export class RpcClosingError extends Error {}

// An error the peer answered.
export class RpcRemoteError extends Error {}

const kHeader = "{rpc.Header}";

export class RpcEndpoint {
  // `send` takes the bytes of one whole message; `onClose` is told once.
  constructor(send, registry, onClose = () => {}) {
    this.send = send;
    this.onClose = onClose;
    this.encoder = new ObjEncoder(registry);
    this.decoder = new ObjDecoder(registry);
    this.methods = new Map();
    this.pending = new Map();  // seq to {resolve, reject, respKind}
    this.nextSeq = 1;
    this.header = null;  // a header read, its body not yet
    this.closed = false;
    this.serving = Promise.resolve();  // requests run one after another
  }

  handle(method, reqKind, respKind, fn) {
    this.methods.set(method, { reqKind, respKind, fn });
  }

  // Bytes from the peer.
  feed(bytes) {
    if (this.closed) return;
    let values;
    try {
      values = this.decoder.feed(bytes);
    } catch (err) {
      this.close(err);
      return;
    }
    for (const raw of values) {
      if (this.closed) return;
      try {
        this.take(raw);
      } catch (err) {
        this.close(err);
        return;
      }
    }
  }

  take(raw) {
    if (this.header === null) {
      this.header = this.decoder.read(raw, kHeader);
      return;
    }
    const header = this.header;
    this.header = null;
    if (header.Method !== "") {
      this.request(header, raw);
      return;
    }
    const pending = this.pending.get(header.Seq);
    if (pending === undefined) return;  // nobody waits for it any more
    this.pending.delete(header.Seq);
    if (header.Error !== "") {
      pending.reject(new RpcRemoteError(header.Error));
      return;
    }
    pending.resolve(this.decoder.read(raw, pending.respKind));
  }

  request(header, raw) {
    const method = this.methods.get(header.Method);
    if (method === undefined) {
      if (header.Seq !== 0) {
        const text = `${kRpcUnknownMethod} ${header.Method}`;
        const answer = { Seq: header.Seq, Method: "", Error: text };
        this.write(answer, kHeader, answer, kHeader);
      }
      return;
    }
    // A body that does not read ends the connection after its answer.
    let body;
    try {
      body = this.decoder.read(raw, method.reqKind);
    } catch (err) {
      if (header.Seq !== 0) this.answer(header.Seq, err.message, {}, "{rpc.Empty}");
      throw err;
    }
    this.serving = this.serving.then(async () => {
      if (this.closed) return;
      let resp = {};
      let error = "";
      let closing = false;
      try {
        resp = (await method.fn(body)) ?? {};
      } catch (err) {
        error = err.message || String(err);
        closing = err instanceof RpcClosingError;
      }
      try {
        if (header.Seq !== 0 && error !== "") {
          this.answer(header.Seq, error, {}, "{rpc.Empty}");
        } else if (header.Seq !== 0) {
          this.answer(header.Seq, "", resp, method.respKind);
        }
      } catch (err) {
        this.close(err);
        return;
      }
      if (closing) this.close(new Error(error));
    });
  }

  answer(seq, error, body, kind) {
    this.write({ Seq: seq, Method: "", Error: error }, kHeader, body, kind);
  }

  write(header, headerKind, body, bodyKind) {
    if (this.closed) throw new Error(kRpcShutdown);
    this.send(concatBytes([this.encoder.encode(header, headerKind),
                           this.encoder.encode(body, bodyKind)]));
  }

  call(method, req, reqKind, respKind) {
    if (this.closed) return Promise.reject(new Error(kRpcShutdown));
    const seq = this.nextSeq++;
    return new Promise((resolve, reject) => {
      this.pending.set(seq, { resolve, reject, respKind });
      try {
        this.write({ Seq: seq, Method: method, Error: "" }, kHeader, req, reqKind);
      } catch (err) {
        this.pending.delete(seq);
        reject(err);
      }
    });
  }

  notify(method, req, reqKind) {
    this.write({ Seq: 0, Method: method, Error: "" }, kHeader, req, reqKind);
  }

  // Ends the endpoint; pending calls fail. Idempotent.
  close(cause = null) {
    if (this.closed) return;
    this.closed = true;
    for (const pending of this.pending.values()) pending.reject(new Error(kRpcShutdown));
    this.pending.clear();
    this.onClose(cause);
  }
}
