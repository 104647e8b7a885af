// Tabrook: the SQLite viewer's browser app. Plain JavaScript, no build step.
// Every text that comes from the database is put into the page as text
// (textContent), never as markup.

const PAGE_SIZES = [10, 25, 50, 100, 200, 1000];
const RESULT_PAGE_SIZES = [25, 50, 100, 200];
const FILTER_OPS = [
  ["contains", "contains"],
  ["icontains", "contains (case-insensitive)"],
  ["equals", "equals"],
  ["iequals", "equals (case-insensitive)"],
  ["gt", "greater than"],
  ["lt", "less than"],
  ["null", "is NULL"],
  ["notnull", "is not NULL"],
  ["true", "true"],
  ["false", "false"],
];
const NO_VALUE_OPS = new Set(["null", "notnull", "true", "false"]);
const SQL_KEYWORDS = new Set(
  ("select from where and or not null is in like glob between order by asc desc limit offset " +
    "insert into values update set delete create table index view drop alter add column " +
    "primary key unique check default references foreign join left inner outer cross on as " +
    "group having distinct union all except intersect case when then else end exists with " +
    "pragma explain begin commit rollback transaction integer text real blob numeric " +
    "collate replace returning cast").split(" "));

// ---- small DOM helpers ----

function h(tag, attrs, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith("on")) el.addEventListener(key.slice(2), value);
    else if (key === "class") el.className = value;
    else if (key === "value") el.value = value;
    else if (key === "checked") el.checked = !!value;
    else el.setAttribute(key, value === true ? "" : String(value));
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return el;
}

function clear(el) {
  while (el.firstChild) el.removeChild(el.firstChild);
  return el;
}

async function api(method, path, body) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  const reply = await fetch("/api" + path, options);
  let data = null;
  try {
    data = await reply.json();
  } catch (e) {
    data = null;
  }
  if (!reply.ok) throw new Error((data && data.error) || reply.status + " " + reply.statusText);
  return data;
}

// ---- theme ----

function applyTheme(theme) {
  const dark =
    theme === "dark" ||
    (theme === "system" && window.matchMedia("(prefers-color-scheme: dark)").matches);
  document.documentElement.dataset.theme = dark ? "dark" : "light";
}

function themeSelect() {
  const current = localStorage.getItem("theme") || "system";
  const select = h("select", {
    id: "theme",
    title: "Theme",
    onchange: (e) => {
      localStorage.setItem("theme", e.target.value);
      applyTheme(e.target.value);
    },
  });
  for (const [value, label] of [["light", "Light"], ["dark", "Dark"], ["system", "System"]]) {
    select.append(h("option", { value, selected: value === current }, label));
  }
  window.matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () =>
    applyTheme(localStorage.getItem("theme") || "system"));
  applyTheme(current);
  return select;
}

// ---- routing ----

const state = { tables: [], filename: "", main: null, sidebar: null, title: null };

function navigate(url) {
  history.pushState(null, "", url);
  route();
}

function link(url, attrs, ...children) {
  return h("a", Object.assign({ href: url, onclick: (e) => {
    if (e.ctrlKey || e.metaKey || e.shiftKey || e.button !== 0) return;
    e.preventDefault();
    navigate(url);
  } }, attrs), ...children);
}

function route() {
  const path = decodeURIComponent(location.pathname);
  for (const a of state.sidebar.querySelectorAll("a")) {
    a.classList.toggle("active", a.getAttribute("href") === location.pathname);
  }
  if (path.startsWith("/table/")) return showTable(path.slice("/table/".length));
  if (path === "/sql") return showSql();
  clear(state.main).append(
    h("div", { class: "welcome" },
      h("p", {}, "Select a table to view its contents or use the SQL Editor")));
}

function renderSidebar() {
  const list = h("ul", { class: "tables" });
  if (!state.tables.length) list.append(h("li", { class: "muted" }, "No tables found"));
  for (const table of state.tables) {
    list.append(h("li", {}, link("/table/" + encodeURIComponent(table.name),
      { class: "table-link", "data-table": table.name }, table.name)));
  }
  clear(state.sidebar).append(
    link("/sql", { class: "sql-link", id: "sql-link" }, "SQL Editor"),
    h("h2", {}, "Tables"),
    list);
}

async function start() {
  const app = document.getElementById("app");
  state.title = h("span", { id: "title" }, "Tabrook");
  state.sidebar = h("nav", { class: "sidebar" });
  state.main = h("main", { class: "main" });
  app.append(
    h("header", { class: "top" },
      h("div", {}, h("h1", {}, link("/", {}, state.title)),
        h("p", { class: "subtitle" }, "SQLite Database Editor")),
      themeSelect()),
    h("div", { class: "body" }, state.sidebar, state.main));
  window.addEventListener("popstate", route);
  try {
    const [tables, info] = await Promise.all([api("GET", "/tables"), api("GET", "/info")]);
    state.tables = tables.tables || [];
    state.filename = info.filename || "";
    state.title.textContent = "Tabrook - " + state.filename;
    document.title = "Tabrook - " + state.filename;
  } catch (e) {
    state.main.append(h("p", { class: "error" }, e.message));
  }
  renderSidebar();
  route();
}

// ---- filters ----

function sqlString(value) {
  return "'" + String(value).replace(/'/g, "''") + "'";
}

function sqlName(name) {
  return '"' + String(name).replace(/"/g, '""') + '"';
}

function isNumber(value) {
  return value !== "" && !isNaN(Number(value)) && /^\s*[-+]?[0-9.eE+-]+\s*$/.test(value);
}

function filterSql(column, filter) {
  const col = sqlName(column);
  const v = filter.value ?? "";
  const literal = isNumber(v) ? String(Number(v)) : sqlString(v);
  switch (filter.op) {
    case "contains": return `${col} LIKE ${sqlString("%" + v + "%")}`;
    case "icontains": return `LOWER(${col}) LIKE LOWER(${sqlString("%" + v + "%")})`;
    case "equals": return `${col} = ${literal}`;
    case "iequals": return `LOWER(${col}) = LOWER(${sqlString(v)})`;
    case "gt": return `${col} > ${literal}`;
    case "lt": return `${col} < ${literal}`;
    case "null": return `${col} IS NULL`;
    case "notnull": return `${col} IS NOT NULL`;
    case "true": return `${col} = 1`;
    case "false": return `${col} = 0`;
  }
  return "";
}

// The table view's state lives in the address's query.
function readViewState() {
  const q = new URLSearchParams(location.search);
  const filters = {};
  for (const [key, value] of q) {
    if (!key.startsWith("filter_")) continue;
    try {
      const f = JSON.parse(value);
      if (f && typeof f.op === "string") filters[key.slice(7)] = f;
    } catch (e) { /* a broken filter is dropped */ }
  }
  const pageSize = Number(q.get("pageSize")) || 10;
  return {
    sort: q.get("sort") || "",
    direction: q.get("direction") === "desc" ? "desc" : q.get("sort") ? "asc" : "",
    page: Math.max(1, Number(q.get("page")) || 1),
    pageSize: PAGE_SIZES.includes(pageSize) ? pageSize : 10,
    wrap: q.get("wrap") === "1",
    filters,
  };
}

function writeViewState(view) {
  const q = new URLSearchParams();
  if (view.sort) {
    q.set("sort", view.sort);
    q.set("direction", view.direction);
  }
  if (view.page > 1) q.set("page", view.page);
  if (view.pageSize !== 10) q.set("pageSize", view.pageSize);
  if (view.wrap) q.set("wrap", "1");
  for (const [column, filter] of Object.entries(view.filters)) {
    q.set("filter_" + column, JSON.stringify(filter));
  }
  const search = q.toString();
  history.replaceState(null, "", location.pathname + (search ? "?" + search : ""));
}

function whereClause(view) {
  return Object.entries(view.filters)
    .filter(([, f]) => NO_VALUE_OPS.has(f.op) || (f.value ?? "") !== "")
    .map(([column, f]) => filterSql(column, f))
    .filter(Boolean)
    .join(" AND ");
}

// ---- cell values and editors ----

function inputKind(type) {
  const t = (type || "").toLowerCase();
  if (t.includes("bool")) return "checkbox";
  if (/int|real|floa|doub|num|dec/.test(t)) return "number";
  if (t.includes("blob")) return "blob";
  if (t.includes("datetime") || t.includes("timestamp")) return "datetime-local";
  if (t.includes("date")) return "date";
  if (t.includes("time")) return "time";
  if (t.includes("email")) return "email";
  if (t.includes("url")) return "url";
  return "text";
}

function toHex(text) {
  return Array.from(new TextEncoder().encode(text ?? ""))
    .map((b) => b.toString(16).padStart(2, "0")).join(" ");
}

function fromHex(hex) {
  const digits = hex.replace(/[^0-9a-fA-F]/g, "");
  const bytes = new Uint8Array(digits.length >> 1);
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(digits.substr(i * 2, 2), 16);
  return new TextDecoder().decode(bytes);
}

function showValue(value) {
  if (value === null || value === undefined) return h("span", { class: "null" }, "NULL");
  return String(value);
}

// An editor for one value of a column; `done(value)` gets the new value.
function editor(column, value, done, cancel) {
  const kind = inputKind(column.type);
  let input;
  if (kind === "checkbox") {
    input = h("input", { type: "checkbox", class: "cell-editor", checked: Number(value) === 1 });
    input.addEventListener("change", () => done(input.checked ? 1 : 0));
    return input;
  }
  if (kind === "blob") {
    input = h("input", { type: "text", class: "cell-editor hex", value: toHex(value),
      placeholder: "hex bytes" });
  } else {
    input = h("input", { type: kind, class: "cell-editor", value: value ?? "" });
    if (kind === "number") input.step = "any";
  }
  const read = () => {
    if (kind === "blob") return fromHex(input.value);
    if (kind === "number") return input.value === "" ? null : Number(input.value);
    return input.value;
  };
  input.addEventListener("keydown", (e) => {
    if (e.key === "Enter") done(read());
    if (e.key === "Escape") cancel();
  });
  input.addEventListener("blur", () => done(read()));
  setTimeout(() => input.focus(), 0);
  return input;
}

// ---- table view ----

async function showTable(table) {
  const view = readViewState();
  const main = clear(state.main);
  const local = { columns: [], rows: [], total: 0, pending: new Map(), selected: new Set(),
    hidden: new Set(JSON.parse(sessionStorage.getItem("hidden_" + table) || "[]")),
    adding: null };
  const status = h("p", { class: "status", id: "status" });
  const holder = h("div", { class: "table-holder" });
  const toolbar = h("div", { class: "toolbar" });
  main.append(h("h2", { class: "table-title" }, table), toolbar, status, holder);

  const keyColumns = () => local.columns.filter((c) => c.primary_key).map((c) => c.name);
  const keyOf = (row) => Object.fromEntries(keyColumns().map((name) => [name, row[name]]));

  async function load() {
    status.textContent = "Loading...";
    status.className = "status";
    const q = new URLSearchParams({ limit: view.pageSize, offset: (view.page - 1) * view.pageSize });
    if (view.sort) {
      q.set("sort_column", view.sort);
      q.set("sort_direction", view.direction);
    }
    const where = whereClause(view);
    if (where) q.set("where_clause", where);
    try {
      const data = await api("GET", "/tables/" + encodeURIComponent(table) + "/data?" + q);
      local.columns = data.columns || [];
      local.rows = data.rows || [];
      local.total = data.total || 0;
      local.pending.clear();
      local.selected.clear();
      status.textContent = data.truncated ? "Only the first rows are shown (truncated)." : "";
    } catch (e) {
      status.textContent = e.message;
      status.className = "status error";
      local.rows = [];
    }
    writeViewState(view);
    render();
  }

  function pendingCount() {
    let n = 0;
    for (const changes of local.pending.values()) n += Object.keys(changes).length;
    return n;
  }

  async function saveAll() {
    if (!keyColumns().length) {
      status.textContent = "This table has no primary key defined, which is required for saving rows.";
      status.className = "status error";
      return;
    }
    try {
      for (const [index, changes] of local.pending) {
        await api("PUT", "/tables/" + encodeURIComponent(table) + "/rows",
          { data: changes, where: keyOf(local.rows[index]) });
      }
      await load();
      status.textContent = "Changes saved";
    } catch (e) {
      status.textContent = e.message;
      status.className = "status error";
    }
  }

  async function deleteSelected() {
    if (!keyColumns().length) {
      status.textContent =
        "This table has no primary key defined, which is required for row deletion.";
      status.className = "status error";
      return;
    }
    if (!local.selected.size || !confirm("Delete " + local.selected.size + " row(s)?")) return;
    try {
      for (const index of local.selected) {
        await api("DELETE", "/tables/" + encodeURIComponent(table) + "/rows",
          { where: keyOf(local.rows[index]) });
      }
      await load();
    } catch (e) {
      status.textContent = e.message;
      status.className = "status error";
    }
  }

  async function addRow() {
    const data = {};
    for (const [name, value] of Object.entries(local.adding)) {
      if (value !== "" && value !== undefined) data[name] = value;
    }
    try {
      await api("POST", "/tables/" + encodeURIComponent(table) + "/rows", { data });
      local.adding = null;
      await load();
      status.textContent = "Row added";
    } catch (e) {
      status.textContent = e.message;
      status.className = "status error";
    }
  }

  async function exportCsv() {
    const q = new URLSearchParams();
    if (view.sort) {
      q.set("sort_column", view.sort);
      q.set("sort_direction", view.direction);
    }
    const where = whereClause(view);
    if (where) q.set("where_clause", where);
    try {
      const reply = await fetch("/api/tables/" + encodeURIComponent(table) + "/export/csv?" + q);
      if (!reply.ok) throw new Error((await reply.json()).error);
      const url = URL.createObjectURL(await reply.blob());
      const a = h("a", { href: url, download: table + "_export.csv" });
      document.body.append(a);
      a.click();
      a.remove();
      URL.revokeObjectURL(url);
    } catch (e) {
      status.textContent = e.message;
      status.className = "status error";
    }
  }

  function renderToolbar() {
    const pages = Math.max(1, Math.ceil(local.total / view.pageSize));
    const sizeSelect = h("select", { id: "page-size", onchange: (e) => {
      view.pageSize = Number(e.target.value);
      view.page = 1;
      load();
    } }, PAGE_SIZES.map((n) => h("option", { value: n, selected: n === view.pageSize }, n)));
    const columnsMenu = h("details", { class: "menu" }, h("summary", {}, "Column Visibility"),
      h("div", { class: "menu-body" },
        h("button", { onclick: () => {
          local.hidden.clear();
          sessionStorage.setItem("hidden_" + table, "[]");
          render();
        } }, "Show All"),
        local.columns.map((c) => h("label", {},
          h("input", { type: "checkbox", checked: !local.hidden.has(c.name), onchange: (e) => {
            if (e.target.checked) local.hidden.delete(c.name); else local.hidden.add(c.name);
            sessionStorage.setItem("hidden_" + table, JSON.stringify([...local.hidden]));
            render();
          } }), " " + c.name))));
    const count = pendingCount();
    clear(toolbar).append(...[
      h("button", { id: "prev", disabled: view.page <= 1, onclick: () => { view.page--; load(); } },
        "Previous"),
      h("span", { id: "page-info" }, `Page ${view.page} of ${pages} (${local.total} rows)`),
      h("button", { id: "next", disabled: view.page >= pages,
        onclick: () => { view.page++; load(); } }, "Next"),
      h("label", {}, "Rows per page ", sizeSelect),
      h("button", { id: "add-row", onclick: () => {
        local.adding = local.adding ? null : {};
        render();
      } }, "Add new row"),
      h("button", { id: "delete-rows", disabled: !local.selected.size, onclick: deleteSelected },
        "Delete selected"),
      count ? h("button", { id: "save-all", class: "primary", onclick: saveAll },
        "Save All (" + count + ")") : null,
      columnsMenu,
      h("label", {}, h("input", { type: "checkbox", id: "wrap", checked: view.wrap,
        onchange: (e) => { view.wrap = e.target.checked; writeViewState(view); render(); } }),
        " Wrap text"),
      h("button", { id: "export", title: "Export table data as CSV", onclick: exportCsv },
        "Export CSV"),
    ].filter(Boolean));
  }

  function headerCell(column) {
    const arrow = view.sort === column.name ? (view.direction === "desc" ? " \u25BC" : " \u25B2") : "";
    const f = view.filters[column.name] || { op: "contains", value: "" };
    const op = h("select", { class: "filter-op", onchange: (e) => {
      f.op = e.target.value;
      view.filters[column.name] = f;
      if (NO_VALUE_OPS.has(f.op)) { view.page = 1; load(); } else render();
    } }, FILTER_OPS.map(([value, label]) => h("option", { value, selected: value === f.op }, label)));
    const value = h("input", { class: "filter-value", placeholder: "Filter", value: f.value || "",
      disabled: NO_VALUE_OPS.has(f.op), onchange: (e) => {
        f.value = e.target.value;
        if (f.value === "" && !NO_VALUE_OPS.has(f.op)) delete view.filters[column.name];
        else view.filters[column.name] = f;
        view.page = 1;
        load();
      } });
    const clearButton = view.filters[column.name] ? h("button", { class: "small", title: "Clear filter",
      onclick: () => { delete view.filters[column.name]; view.page = 1; load(); } }, "\u00D7") : null;
    return h("th", { "data-col": column.name },
      h("div", { class: "sort", title: column.type || "", onclick: () => {
        if (view.sort !== column.name) { view.sort = column.name; view.direction = "asc"; }
        else if (view.direction === "asc") view.direction = "desc";
        else { view.sort = ""; view.direction = ""; }
        view.page = 1;
        load();
      } }, column.name, column.primary_key ? h("span", { class: "key", title: "primary key" }, "PK") : null,
        arrow),
      h("div", { class: "filter" }, op, value, clearButton));
  }

  function bodyCell(rowIndex, row, column) {
    const changes = local.pending.get(rowIndex) || {};
    const changed = Object.prototype.hasOwnProperty.call(changes, column.name);
    const value = changed ? changes[column.name] : row[column.name];
    const cell = h("td", { "data-col": column.name, class: changed ? "changed" : "" });
    const setValue = (v) => {
      const original = row[column.name];
      const now = local.pending.get(rowIndex) || {};
      if (v === original || (v !== null && original !== null && String(v) === String(original))) {
        delete now[column.name];
      } else {
        now[column.name] = v;
      }
      if (Object.keys(now).length) local.pending.set(rowIndex, now); else local.pending.delete(rowIndex);
      render();
    };
    cell.append(h("span", { class: "value" }, showValue(value)));
    if (changed) {
      cell.append(h("button", { class: "small revert", title: "Revert this cell", onclick: (e) => {
        e.stopPropagation();
        const now = local.pending.get(rowIndex);
        delete now[column.name];
        if (!Object.keys(now).length) local.pending.delete(rowIndex);
        render();
      } }, "\u21B6"));
    }
    cell.append(h("button", { class: "small set-null", title: "Set to NULL", onclick: (e) => {
      e.stopPropagation();
      setValue(null);
    } }, "\u2205"));
    cell.addEventListener("dblclick", () => {
      let finished = false;
      const input = editor(column, value, (v) => {
        if (finished) return;
        finished = true;
        setValue(v);
      }, () => { finished = true; render(); });
      clear(cell).append(input);
    });
    return cell;
  }

  function render() {
    renderToolbar();
    holder.classList.toggle("wrap", view.wrap);
    const columns = local.columns.filter((c) => !local.hidden.has(c.name));
    const all = h("input", { type: "checkbox", title: "Select all",
      checked: local.rows.length > 0 && local.selected.size === local.rows.length,
      onchange: (e) => {
        local.selected = new Set(e.target.checked ? local.rows.map((_, i) => i) : []);
        render();
      } });
    const head = h("thead", {}, h("tr", {}, h("th", { class: "select" }, all), columns.map(headerCell)));
    const body = h("tbody", {});
    if (local.adding) {
      body.append(h("tr", { class: "adding" },
        h("td", {}, h("button", { id: "add-save", class: "primary small", onclick: addRow }, "Save")),
        columns.map((column) => {
          const kind = inputKind(column.type);
          const input = h("input", { type: kind === "blob" ? "text" : kind, class: "add-input",
            "data-col": column.name, placeholder: column.type || "" });
          input.addEventListener("input", () => {
            local.adding[column.name] = kind === "checkbox" ? (input.checked ? 1 : 0)
              : kind === "number" ? (input.value === "" ? "" : Number(input.value))
              : kind === "blob" ? fromHex(input.value) : input.value;
          });
          input.addEventListener("change", () => input.dispatchEvent(new Event("input")));
          return h("td", {}, input);
        })));
    }
    local.rows.forEach((row, index) => {
      body.append(h("tr", { class: local.selected.has(index) ? "selected" : "" },
        h("td", { class: "select" }, h("input", { type: "checkbox", class: "row-select",
          checked: local.selected.has(index), onchange: (e) => {
            if (e.target.checked) local.selected.add(index); else local.selected.delete(index);
            render();
          } })),
        columns.map((column) => bodyCell(index, row, column))));
    });
    if (!local.rows.length) {
      body.append(h("tr", {}, h("td", { colspan: columns.length + 1, class: "muted" }, "No rows")));
    }
    clear(holder).append(h("table", { class: "data", id: "data" }, head, body));
  }

  await load();
}

// ---- SQL editor ----

function highlight(text) {
  const out = document.createDocumentFragment();
  const pattern = /('(?:[^']|'')*'?|"(?:[^"]|"")*"?|--[^\n]*|\/\*[\s\S]*?(?:\*\/|$)|\b\d+(?:\.\d+)?\b|\b\w+\b|[\s\S])/g;
  let match;
  while ((match = pattern.exec(text)) !== null) {
    const token = match[0];
    let cls = "";
    if (token.startsWith("'")) cls = "tok-string";
    else if (token.startsWith("--") || token.startsWith("/*")) cls = "tok-comment";
    else if (/^\d/.test(token)) cls = "tok-number";
    else if (SQL_KEYWORDS.has(token.toLowerCase())) cls = "tok-keyword";
    out.append(cls ? h("span", { class: cls }, token) : document.createTextNode(token));
  }
  out.append(document.createTextNode("\n"));
  return out;
}

function showSql() {
  const main = clear(state.main);
  const saved = sessionStorage.getItem("sql") || "";
  const area = h("textarea", { id: "sql", spellcheck: "false", placeholder: "SELECT * FROM ..." });
  area.value = saved;
  const shade = h("pre", { class: "highlight", "aria-hidden": "true" });
  const paint = () => {
    clear(shade).append(highlight(area.value));
    shade.scrollTop = area.scrollTop;
    shade.scrollLeft = area.scrollLeft;
    sessionStorage.setItem("sql", area.value);
  };
  area.addEventListener("input", paint);
  area.addEventListener("scroll", paint);
  const status = h("p", { class: "status", id: "sql-status" });
  const results = h("div", { class: "table-holder", id: "sql-results" });
  const result = { columns: [], rows: [], page: 1, pageSize: 50 };

  function renderResults() {
    const pages = Math.max(1, Math.ceil(result.rows.length / result.pageSize));
    const from = (result.page - 1) * result.pageSize;
    const rows = result.rows.slice(from, from + result.pageSize);
    clear(results);
    if (!result.columns.length) return;
    results.append(
      h("div", { class: "toolbar" },
        h("button", { disabled: result.page <= 1, onclick: () => { result.page--; renderResults(); } },
          "Previous"),
        h("span", {}, `Page ${result.page} of ${pages} (${result.rows.length} rows)`),
        h("button", { disabled: result.page >= pages,
          onclick: () => { result.page++; renderResults(); } }, "Next"),
        h("label", {}, "Rows per page ", h("select", { onchange: (e) => {
          result.pageSize = Number(e.target.value);
          result.page = 1;
          renderResults();
        } }, RESULT_PAGE_SIZES.map((n) => h("option", { value: n, selected: n === result.pageSize }, n))))),
      h("table", { class: "data", id: "result" },
        h("thead", {}, h("tr", {}, result.columns.map((c) => h("th", {}, c)))),
        h("tbody", {}, rows.map((row) => h("tr", {}, row.map((v) => h("td", {}, showValue(v))))))));
  }

  async function run() {
    const sql = area.value.trim();
    if (!sql) return;
    status.textContent = "Running...";
    status.className = "status";
    const started = performance.now();
    try {
      const data = await api("POST", "/sql/execute", { sql });
      const took = (performance.now() - started).toFixed(1);
      result.columns = data.columns || [];
      result.rows = data.rows || [];
      result.page = 1;
      const note = data.truncated ? " (only the first rows are shown: truncated)" : "";
      status.textContent = (result.rows.length ? "Query executed successfully"
        : "No results returned") + " in " + took + " ms" + note;
    } catch (e) {
      result.columns = [];
      result.rows = [];
      status.textContent = e.message;
      status.className = "status error";
    }
    renderResults();
  }

  area.addEventListener("keydown", (e) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      run();
    }
  });
  main.append(
    h("h2", {}, "SQL Editor"),
    h("div", { class: "editor" }, shade, area),
    h("div", { class: "toolbar" },
      h("button", { id: "run", class: "primary", onclick: run }, "Run Query"),
      h("span", { class: "muted" }, "Ctrl+Enter runs the query")),
    status,
    results);
  paint();
  area.focus();
}

start();
