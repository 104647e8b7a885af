// Math for the bundled generator, with sine and cosine computed the way
// fdlibm computes them (the kernels and the medium-size argument reduction
// of k_sin.c, k_cos.c and e_rem_pio2.c), in plain double arithmetic.
// SpiderMonkey takes the platform's sine and cosine, which differ from
// fdlibm's in the last bit for some angles; node computes them this way, so
// with these an ellipse's points are those of the published package under
// node, to the bit. Arguments beyond 2^19 pi/2 (none in a figure) use the
// engine's own. esbuild injects this module wherever the bundle names the
// global Math; the engine's global Math, shared with other libraries, is
// left alone.
const base = globalThis.Math;

const f64 = new Float64Array(1);
const u32 = new Uint32Array(f64.buffer);
const high = (x) => { f64[0] = x; return u32[1] | 0; };
const fromWords = (hi, lo) => { u32[1] = hi >>> 0; u32[0] = lo >>> 0; return f64[0]; };

const S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03,
  S3 = -1.98412698298579493134e-04, S4 = 2.75573137070700676789e-06,
  S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
const C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03,
  C3 = 2.48015872894767294178e-05, C4 = -2.75573143513906633035e-07,
  C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;
const invpio2 = 6.36619772367581382433e-01, pio2_1 = 1.57079632673412561417e+00,
  pio2_1t = 6.07710050650619224932e-11, pio2_2 = 6.07710050630396597660e-11,
  pio2_2t = 2.02226624879595063154e-21, pio2_3 = 2.02226624871116645580e-21,
  pio2_3t = 8.47842766036889956997e-32;

const kernelSin = (x, y, iy) => {
  const ix = high(x) & 0x7fffffff;
  if (ix < 0x3e400000) return x;
  const z = x * x, v = z * x;
  const r = S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)));
  if (iy === 0) return x + v * (S1 + z * r);
  return x - ((z * (0.5 * y - v * r) - y) - v * S1);
};

const kernelCos = (x, y) => {
  const ix = high(x) & 0x7fffffff;
  if (ix < 0x3e400000) return 1;
  const z = x * x;
  const r = z * (C1 + z * (C2 + z * (C3 + z * (C4 + z * (C5 + z * C6)))));
  if (ix < 0x3fd33333) return 1 - (0.5 * z - (z * r - x * y));
  const qx = ix > 0x3fe90000 ? 0.28125 : fromWords(ix - 0x00200000, 0);
  const hz = 0.5 * z - qx, a = 1 - qx;
  return a - (hz - (z * r - x * y));
};

// n, with y0 and y1 in out; null when |x| is too large for this reduction.
const remPio2 = (x, out) => {
  const hx = high(x), ix = hx & 0x7fffffff;
  if (ix < 0x4002d97c) {
    let z;
    if (hx > 0) {
      z = x - pio2_1;
      if (ix !== 0x3ff921fb) { out[0] = z - pio2_1t; out[1] = (z - out[0]) - pio2_1t; }
      else { z -= pio2_2; out[0] = z - pio2_2t; out[1] = (z - out[0]) - pio2_2t; }
      return 1;
    }
    z = x + pio2_1;
    if (ix !== 0x3ff921fb) { out[0] = z + pio2_1t; out[1] = (z - out[0]) + pio2_1t; }
    else { z += pio2_2; out[0] = z + pio2_2t; out[1] = (z - out[0]) + pio2_2t; }
    return -1;
  }
  if (ix > 0x413921fb) return null;
  let t = base.abs(x);
  const n = (t * invpio2 + 0.5) | 0;
  const fn = n;
  let r = t - fn * pio2_1;
  let w = fn * pio2_1t;
  const j = ix >> 20;
  out[0] = r - w;
  let i = j - ((high(out[0]) >> 20) & 0x7ff);
  if (i > 16) {
    t = r; w = fn * pio2_2; r = t - w; w = fn * pio2_2t - ((t - r) - w); out[0] = r - w;
    i = j - ((high(out[0]) >> 20) & 0x7ff);
    if (i > 49) {
      t = r; w = fn * pio2_3; r = t - w; w = fn * pio2_3t - ((t - r) - w); out[0] = r - w;
    }
  }
  out[1] = (r - out[0]) - w;
  if (hx < 0) { out[0] = -out[0]; out[1] = -out[1]; return -n; }
  return n;
};

const y = [0, 0];
const sin = (x) => {
  const ix = high(x) & 0x7fffffff;
  if (ix <= 0x3fe921fb) return kernelSin(x, 0, 0);
  if (ix >= 0x7ff00000) return x - x;
  const n = remPio2(x, y);
  if (n === null) return base.sin(x);
  switch (n & 3) {
    case 0: return kernelSin(y[0], y[1], 1);
    case 1: return kernelCos(y[0], y[1]);
    case 2: return -kernelSin(y[0], y[1], 1);
    default: return -kernelCos(y[0], y[1]);
  }
};
const cos = (x) => {
  const ix = high(x) & 0x7fffffff;
  if (ix <= 0x3fe921fb) return kernelCos(x, 0);
  if (ix >= 0x7ff00000) return x - x;
  const n = remPio2(x, y);
  if (n === null) return base.cos(x);
  switch (n & 3) {
    case 0: return kernelCos(y[0], y[1]);
    case 1: return -kernelSin(y[0], y[1], 1);
    case 2: return -kernelCos(y[0], y[1]);
    default: return kernelSin(y[0], y[1], 1);
  }
};

const fdlibmMath = Object.create(base);
fdlibmMath.sin = sin;
fdlibmMath.cos = cos;
export { fdlibmMath as Math };
