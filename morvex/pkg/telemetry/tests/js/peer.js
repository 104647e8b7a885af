// Rebuilds a span tree with the OpenTelemetry JavaScript SDK and exports it
// over OTLP/gRPC, to compare with the C++ side's export of the same tree.
//
//   node peer.js TREE.json 127.0.0.1:PORT
//
// TREE.json: {"service", "schemaUrl", "scope", "spans": [...]} with spans in
// the order they started; each has "name", "parent" (an index or -1),
// "attributes" ([key, kind, value] with kind "s", "i", "b" or "d"),
// "events" ({name, attributes}), "links" (indexes) and "end" (its place in
// the order spans ended).
'use strict';
const fs = require('fs');
const api = require('@opentelemetry/api');
const { BasicTracerProvider, BatchSpanProcessor } = require('@opentelemetry/sdk-trace-base');
const { OTLPTraceExporter } = require('@opentelemetry/exporter-trace-otlp-grpc');
const { resourceFromAttributes } = require('@opentelemetry/resources');

function attributes(list) {
  const out = {};
  for (const [key, kind, value] of list) {
    out[key] = kind === 'b' ? Boolean(value) : kind === 'i' || kind === 'd' ? Number(value) : String(value);
  }
  return out;
}

async function main() {
  const tree = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  const exporter = new OTLPTraceExporter({ url: 'http://' + process.argv[3] });
  const provider = new BasicTracerProvider({
    resource: resourceFromAttributes({ 'service.name': tree.service }, { schemaUrl: tree.schemaUrl }),
    spanProcessors: [
      new BatchSpanProcessor(exporter, { maxExportBatchSize: 512, scheduledDelayMillis: 3600000 }),
    ],
  });
  const tracer = provider.getTracer(tree.scope);
  const spans = [];
  for (const spec of tree.spans) {
    const parent = spec.parent >= 0 ? api.trace.setSpan(api.context.active(), spans[spec.parent])
                                     : api.ROOT_CONTEXT;
    const span = tracer.startSpan(spec.name, { attributes: attributes(spec.attributes) }, parent);
    spans.push(span);
  }
  tree.spans.forEach((spec, i) => {
    for (const event of spec.events) spans[i].addEvent(event.name, attributes(event.attributes));
    for (const link of spec.links) spans[i].addLink({ context: spans[link].spanContext() });
  });
  const order = tree.spans.map((spec, i) => [spec.end, i]).sort((a, b) => a[0] - b[0]);
  for (const [, i] of order) spans[i].end();
  await provider.forceFlush();
  await provider.shutdown();
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
