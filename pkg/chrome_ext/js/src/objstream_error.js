// Every error of the object stream's format begins with "objstream: ", as
// the C++ side's do.
export class ObjStreamError extends Error {
  constructor(detail) {
    super("objstream: " + detail);
    this.name = "ObjStreamError";
  }
}
