// The jQuery-like API that stored extractor and feed scripts use, over
// Cheerio. Loaded by the embedded JavaScript engine as one esbuild bundle
// (bundle_entry.js); node runs this file as it stands.
//
// A script sees one global-like name, `$`, bound to the document it runs on:
//   $(selector) / $(selector, context) / $(node) / $(selection) / $('<b>x</b>')
// and selections with the methods of kMethods below. Unlike jQuery,
// `.length` is a method: `.length()`.
//
// run(text) takes a JSON text
//   {"op": "select", "html": markup, "query": selector, "limit": n (optional)}
//     -> the outer HTML of every element the selector finds, one per line,
//        an error past n characters;
//   {"op": "call", "html": markup, "script": source, "function": name,
//    "input": text (optional)}
//     -> the JSON text of what the script's function returned (null for
//        undefined); the function gets `input` as its one argument when
//        given, none otherwise.
// A script runs in a function scope of its own, so nothing it declares
// outlives the request.
'use strict';

const cheerio = require('cheerio/slim');

// The methods a selection has, in the order the summary given to the
// script writers lists them.
const kMethods = [
  'addClass', 'after', 'append', 'attr', 'before', 'children', 'clone', 'closest',
  'contents', 'each', 'empty', 'end', 'eq', 'filter', 'find', 'first', 'get', 'has',
  'hasClass', 'html', 'is', 'last', 'length', 'next', 'nextAll', 'not', 'outerHtml',
  'parent', 'parents', 'parentsUntil', 'prepend', 'prev', 'prevAll', 'remove', 'removeAttr',
  'removeClass', 'replaceWith', 'setAttr', 'setHtml', 'setText', 'siblings', 'text', 'trim',
];

class Selection {
  constructor(doc, inner) {
    this._doc = doc;
    this._inner = inner;
  }
}

function unwrap(value) {
  if (value instanceof Selection) return value._inner;
  if (Array.isArray(value)) return value.map(unwrap);
  return value;
}

// Methods that return another selection.
const kTraversals = [
  'children', 'clone', 'closest', 'contents', 'end', 'eq', 'filter', 'find', 'first', 'has',
  'last', 'next', 'nextAll', 'not', 'parent', 'parents', 'parentsUntil', 'prev', 'prevAll',
  'siblings',
];
for (const name of kTraversals) {
  Selection.prototype[name] = function (...args) {
    return new Selection(this._doc, this._inner[name](...args.map(unwrap)));
  };
}

// Methods that change the selection's elements and return it.
const kMutations = [
  'addClass', 'after', 'append', 'before', 'empty', 'prepend', 'remove', 'removeAttr',
  'removeClass', 'replaceWith',
];
for (const name of kMutations) {
  Selection.prototype[name] = function (...args) {
    this._inner[name](...args.map(unwrap));
    return this;
  };
}

Object.assign(Selection.prototype, {
  attr(name, value) {
    if (arguments.length > 1) {
      this._inner.attr(name, value);
      return this;
    }
    return this._inner.attr(name);
  },
  each(fn) {
    this._inner.each((i, el) => fn.call(el, i, el));
    return this;
  },
  get(index) {
    return index === undefined ? this._inner.get() : this._inner.get(index);
  },
  hasClass(name) {
    return this._inner.hasClass(name);
  },
  // The inner HTML of the first element; "" when there is none.
  html(markup) {
    if (arguments.length > 0) {
      this._inner.html(unwrap(markup));
      return this;
    }
    return this._inner.html() ?? '';
  },
  is(selector) {
    return this._inner.is(unwrap(selector));
  },
  length() {
    return this._inner.length;
  },
  // The first element's own markup; "" when there is none.
  outerHtml() {
    return this._inner.length === 0 ? '' : this._doc.html(this._inner.first());
  },
  setAttr(name, value) {
    this._inner.attr(name, String(value));
    return this;
  },
  setHtml(markup) {
    this._inner.html(String(unwrap(markup)));
    return this;
  },
  setText(text) {
    this._inner.text(String(text));
    return this;
  },
  text(text) {
    if (arguments.length > 0) {
      this._inner.text(String(text));
      return this;
    }
    return this._inner.text();
  },
  // The text of the selection without surrounding white space.
  trim() {
    return this._inner.text().trim();
  },
});

function queryFunction(html) {
  const doc = cheerio.load(html);
  const $ = (selector, context) =>
    new Selection(doc, context === undefined ? doc(unwrap(selector)) : doc(unwrap(selector), unwrap(context)));
  $.trim = (text) => String(text ?? '').trim();
  return { doc, $ };
}

function call(request) {
  const { $ } = queryFunction(request.html ?? '');
  const name = String(request.function);
  if (!/^[A-Za-z_$][A-Za-z0-9_$]*$/.test(name)) throw new Error('bad function name ' + name);
  const make = new Function(
    '$',
    String(request.script) + '\n;return typeof ' + name + " === 'function' ? " + name + ' : undefined;',
  );
  const fn = make($);
  if (typeof fn !== 'function') throw new Error('the script defines no function ' + name + '()');
  const result = 'input' in request ? fn(request.input) : fn();
  const text = JSON.stringify(result === undefined ? null : result);
  return text === undefined ? 'null' : text;
}

// The selection's markup stops at `limit` characters: nested matches repeat
// their descendants, so a small page of deeply nested elements would
// select a square of its size (10 kB of nested divs give 22 MB).
function select(request) {
  const { doc } = queryFunction(request.html ?? '');
  const found = doc(String(request.query));
  const limit = Number(request.limit ?? Infinity);
  const parts = [];
  let length = 0;
  found.each((i, el) => {
    const markup = doc.html(el);
    length += markup.length + (i > 0 ? 1 : 0);
    if (length > limit) throw new Error('selection over the limit of ' + limit + ' characters');
    parts.push(markup);
  });
  return parts.join('\n');
}

function run(text) {
  const request = JSON.parse(text);
  if (request.op === 'select') return select(request);
  if (request.op === 'call') return call(request);
  throw new Error('unknown request ' + request.op);
}

module.exports = { run, kMethods };
