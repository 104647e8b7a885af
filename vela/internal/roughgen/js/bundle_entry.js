// The script the embedded JavaScript engine evaluates: the rough.js
// generator with the two global functions our layer calls. Both take one
// figure as JSON text and answer JSON text (see roughgen.h for the form).
'use strict';

const rough = require('roughjs').default || require('roughjs');

// Options and drawables cross as plain data: the generator's random source
// rides on the resolved options and never leaves the engine.
const plainOptions = (options) => {
  const copy = Object.assign({}, options);
  delete copy.randomizer;
  return copy;
};

const draw = (generator, call) => {
  const a = call.args || [];
  const o = call.options || {};
  switch (call.kind) {
    case 'line':
      return generator.line(a[0], a[1], a[2], a[3], o);
    case 'rectangle':
      return generator.rectangle(a[0], a[1], a[2], a[3], o);
    case 'ellipse':
      return generator.ellipse(a[0], a[1], a[2], a[3], o);
    case 'circle':
      return generator.circle(a[0], a[1], a[2], o);
    case 'arc':
      return generator.arc(a[0], a[1], a[2], a[3], a[4], a[5], !!call.closed, o);
    case 'linearPath':
      return generator.linearPath(call.points, o);
    case 'polygon':
      return generator.polygon(call.points, o);
    case 'curve':
      return generator.curve(call.points, o);
    case 'path':
      return generator.path(call.d, o);
  }
  throw new Error('unknown rough drawing ' + JSON.stringify(call.kind));
};

const runFigure = (figure) => {
  const generators = [];
  const drawables = [];
  for (const call of figure.calls) {
    const g = call.g || 0;
    if (!generators[g]) generators[g] = rough.generator({ options: figure.generators[g] || {} });
    const generator = generators[g];
    const drawable = draw(generator, call);
    const out = { shape: drawable.shape };
    if (call.sets) {
      out.options = plainOptions(drawable.options);
      out.sets = drawable.sets;
    }
    if (call.paths) {
      out.paths = generator.toPaths(drawable).map((p) => {
        const path = { d: p.d, stroke: p.stroke, strokeWidth: String(p.strokeWidth) };
        if (p.fill !== undefined) path.fill = p.fill;
        return path;
      });
    }
    drawables.push(out);
  }
  return { drawables };
};

const answer = (work) => {
  try {
    return JSON.stringify(work());
  } catch (e) {
    return JSON.stringify({ error: String((e && e.message) || e) });
  }
};

globalThis.velaRoughFigure = (text) => answer(() => runFigure(JSON.parse(text)));

// The same figure drawn `repeat` times inside the engine, answering the
// last result: the measure of the generator alone, without the crossing.
globalThis.velaRoughLoop = (text) =>
  answer(() => {
    const request = JSON.parse(text);
    let result = null;
    for (let i = 0; i < request.repeat; ++i) result = runFigure(request.figure);
    return result;
  });
