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

// The answer is flat text, records ended by RS and fields split by US
// (texts never hold control characters: our layer refuses them), numbers
// as String(n) prints them:
//   D shape | O options-json | S type US size? US x US y US path? US path |
//   P verb (US number)* | R d US stroke US strokeWidth US fill? US fill
// and "E message" alone for an error.
const RS = '\x1e';
const US = '\x1f';

const runFigure = (figure) => {
  const generators = [];
  let out = '';
  for (const call of figure.calls) {
    const g = call.g || 0;
    if (!generators[g]) generators[g] = rough.generator({ options: figure.generators[g] || {} });
    const generator = generators[g];
    const drawable = draw(generator, call);
    out += 'D' + drawable.shape + RS;
    if (call.sets) {
      out += 'O' + JSON.stringify(plainOptions(drawable.options)) + RS;
      for (const set of drawable.sets) {
        const size = set.size ? '1' + US + set.size[0] + US + set.size[1] : '0' + US + US;
        const path = set.path !== undefined ? '1' + US + set.path : '0' + US;
        out += 'S' + set.type + US + size + US + path + RS;
        for (const op of set.ops) {
          out += 'P' + op.op;
          for (const x of op.data) out += US + x;
          out += RS;
        }
      }
    }
    if (call.paths) {
      for (const p of generator.toPaths(drawable)) {
        const fill = p.fill !== undefined ? '1' + US + p.fill : '0' + US;
        out += 'R' + p.d + US + p.stroke + US + p.strokeWidth + US + fill + RS;
      }
    }
  }
  return out;
};

const answer = (work) => {
  try {
    return work();
  } catch (e) {
    return 'E' + String((e && e.message) || e);
  }
};

globalThis.velaRoughFigure = (text) => answer(() => runFigure(JSON.parse(text)));

// The same entry called `repeat` times inside the engine with the same
// figure text, answering the last result: the cost of a call without the
// crossing. The argument is the count, a line feed, and the figure's JSON.
globalThis.velaRoughLoop = (text) => {
  const split = text.indexOf('\n');
  const repeat = Number(text.slice(0, split));
  const figure = text.slice(split + 1);
  let result = '';
  for (let i = 0; i < repeat; ++i) result = globalThis.velaRoughFigure(figure);
  return result;
};
