// The tab service's state list and schema, as the host's
// pkg/chrome_ext/states has them (its tests compare the two through the
// service's "Hello" answer). The order of the names is the clock's and the
// wire's: append, never reorder.
export const kServiceId = "rimo-tabs";

export const S = {
  Exception: "Exception",
  ErrOnClient: "ErrOnClient",
  TabsList: "TabsList",
  TabPin: "TabPin",
  TabMove: "TabMove",
  WindowsList: "WindowsList",
  WindowNew: "WindowNew",
  WindowClose: "WindowClose",
  WindowFocus: "WindowFocus",
  Heartbeat: "Heartbeat",
};

export const kNames = Object.values(S);

export const kSchema = {
  [S.Exception]: { multi: true },
  [S.ErrOnClient]: { require: [S.Exception] },
  [S.TabsList]: { multi: true },
  [S.TabPin]: {},
  [S.TabMove]: {},
  [S.WindowsList]: { multi: true },
  [S.WindowNew]: {},
  [S.WindowClose]: {},
  [S.WindowFocus]: {},
  [S.Heartbeat]: { multi: true },
};
