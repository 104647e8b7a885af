// The peer of our generator layer: the published roughjs package under node,
// drawing the figure on standard input (the JSON our layer sends its engine)
// and printing one drawable per call, as JSON, one per line.
'use strict';
const path = require('path');
const rough = require(path.join(__dirname, '..', 'js', 'node_modules', 'roughjs'));

const figure = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const generators = [];
const lines = [];
for (const call of figure.calls) {
  const g = call.g || 0;
  if (!generators[g]) generators[g] = rough.generator({ options: figure.generators[g] || {} });
  const gen = generators[g];
  const a = call.args || [];
  const o = call.options || {};
  let drawable;
  if (call.kind === 'line') drawable = gen.line(a[0], a[1], a[2], a[3], o);
  else if (call.kind === 'rectangle') drawable = gen.rectangle(a[0], a[1], a[2], a[3], o);
  else if (call.kind === 'ellipse') drawable = gen.ellipse(a[0], a[1], a[2], a[3], o);
  else if (call.kind === 'circle') drawable = gen.circle(a[0], a[1], a[2], o);
  else if (call.kind === 'arc') drawable = gen.arc(a[0], a[1], a[2], a[3], a[4], a[5], !!call.closed, o);
  else if (call.kind === 'linearPath') drawable = gen.linearPath(call.points, o);
  else if (call.kind === 'polygon') drawable = gen.polygon(call.points, o);
  else if (call.kind === 'curve') drawable = gen.curve(call.points, o);
  else if (call.kind === 'path') drawable = gen.path(call.d, o);
  const out = { shape: drawable.shape };
  if (call.sets) {
    const options = Object.assign({}, drawable.options);
    delete options.randomizer;
    out.options = options;
    out.sets = drawable.sets;
  }
  if (call.paths) {
    out.paths = gen.toPaths(drawable).map((p) => {
      const info = { d: p.d, stroke: p.stroke, strokeWidth: String(p.strokeWidth) };
      if (p.fill !== undefined) info.fill = p.fill;
      return info;
    });
    if (out.paths.length === 0) delete out.paths;
  }
  lines.push(JSON.stringify(out));
}
process.stdout.write(lines.join('\n') + (lines.length ? '\n' : ''));
