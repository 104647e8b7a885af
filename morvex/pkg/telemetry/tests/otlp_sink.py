#!/usr/bin/python3
"""A generic OTLP/gRPC trace sink: takes every Export call of the trace
service as raw bytes, writes each request to DIR/<n>.bin, its metadata to
DIR/<n>.meta first (a "key: value" line each) and answers with an empty
ExportTraceServiceResponse. Prints the port it listens on, then runs
until its standard input ends.

    otlp_sink.py DIR
"""
import os
import sys
import threading
from concurrent import futures

import grpc

METHOD = "/opentelemetry.proto.collector.trace.v1.TraceService/Export"


def main():
    out_dir = sys.argv[1]
    count = [0]
    lock = threading.Lock()

    def export(request, context):
        with lock:
            count[0] += 1
            path = os.path.join(out_dir, "%04d.bin" % count[0])
        with open(path[:-len(".bin")] + ".meta", "w") as f:
            for key, value in context.invocation_metadata():
                f.write("%s: %s\n" % (key, value))
        with open(path + ".tmp", "wb") as f:
            f.write(request)
        os.rename(path + ".tmp", path)
        return b""

    handler = grpc.method_handlers_generic_handler(
        "opentelemetry.proto.collector.trace.v1.TraceService",
        {"Export": grpc.unary_unary_rpc_method_handler(export)},
    )
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=4))
    server.add_generic_rpc_handlers((handler,))
    port = server.add_insecure_port("127.0.0.1:0")
    server.start()
    print(port, flush=True)
    sys.stdin.read()
    server.stop(0)


if __name__ == "__main__":
    main()
