// The settings page of `korvane serve`: one printer's settings, an editor per setting that fits
// its type, the changes shown as a diff before anything is written, and what the server reports
// of each write. The checks here give the messages of the command line; the server checks again.
"use strict";

const SESSION_KEY = "korvane-session";
const RECORD_BYTES = 192;
const FONT_NAME_MAXIMUM = 31;
const INT_MIN = -2147483648;
const INT_MAX = 2147483647;

const state = {
  printer: null,
  settings: [],      // as the server listed them: {key, type, set, value}
  editors: new Map(),  // key -> editor
  plan: null,        // the changes on review: [{key, type, before, after, now, meanwhile}]
};

const $ = (id) => document.getElementById(id);

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === "class") {
      node.className = value;
    } else if (name.startsWith("on")) {
      node.addEventListener(name.slice(2), value);
    } else {
      node.setAttribute(name, value);
    }
  }
  for (const child of children) {
    node.append(child);
  }
  return node;
}

function setStatus(text, kind = "") {
  $("status").textContent = text;
  $("status").className = kind;
}

// ---- Talking to the server ----

// The address's token comes in its fragment, which no browser sends anywhere. It is taken out of
// the address and exchanged once for a session secret, kept in this tab's storage for this origin
// (port included) and sent as a header with each request: no cookie, which a browser would send to
// every server on this host. A reload keeps the session; another browser needs a new address,
// which `korvane serve` prints in its terminal.
async function openSession() {
  const token = new URLSearchParams(location.hash.slice(1)).get("token");
  if (token !== null) {
    history.replaceState(null, "", location.pathname + location.search);
    const response = await fetch("/api/session", {
      method: "POST", credentials: "omit", cache: "no-store",
      headers: { "Content-Type": "application/json" }, body: JSON.stringify({ token }),
    });
    const answer = await response.json().catch(() => ({}));
    if (response.ok && typeof answer.session === "string") {
      sessionStorage.setItem(SESSION_KEY, answer.session);
      return;
    }
    if (sessionStorage.getItem(SESSION_KEY) === null) {
      throw new Error(answer.error || "the server refused the address (" + response.status + ")");
    }
  }
  if (sessionStorage.getItem(SESSION_KEY) === null) {
    throw new Error("no session: open the newest address that korvane serve printed in its terminal");
  }
}

function send(path, options = {}) {
  const headers = { ...(options.headers || {}), "Authorization": "Bearer " + sessionStorage.getItem(SESSION_KEY) };
  return fetch(path, { credentials: "omit", cache: "no-store", ...options, headers });
}

async function refusal(response) {
  let answer = null;
  try {
    answer = await response.json();
  } catch (failure) {
    answer = { error: "the server's answer is not JSON (" + response.status + ")" };
  }
  const problem = new Error(answer.error || "the server refused the request (" + response.status + ")");
  problem.problems = answer.problems || [];
  return { answer, problem };
}

async function request(path, body) {
  const options = body === undefined ? {} : {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  };
  const response = await send(path, options);
  const { answer, problem } = await refusal(response);
  if (!response.ok) {
    throw problem;
  }
  return answer;
}

// The export file, fetched with the session and handed to the browser as a download.
async function exportFile(event) {
  event.preventDefault();
  try {
    const response = await send("/api/export?printer=" + encodeURIComponent(state.printer));
    if (!response.ok) {
      throw (await refusal(response)).problem;
    }
    const name = /filename="([^"]*)"/.exec(response.headers.get("Content-Disposition") || "");
    const url = URL.createObjectURL(await response.blob());
    const link = element("a", { href: url, download: name ? name[1] : "printer.json" });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  } catch (failure) {
    showFailure(failure);
  }
}

function showFailure(failure) {
  const lines = [failure.message, ...(failure.problems || [])];
  setStatus(lines.join(" · "), "bad");
}

// ---- Values: the forms of the command line ----

function isHexType(type) {
  return type === "kValueRecord" || type === "kValueLayout" || type === "kArrayByte";
}

function display(type, value) {
  if (value === null || value === undefined) {
    return "not set";
  }
  if (type === "kValueInteger" || isHexType(type)) {
    return String(value);
  }
  return JSON.stringify(value);
}

// A long value in the listing: its start, the whole of it as the cell's tooltip.
function shortened(text) {
  const limit = 96;
  if (text.length <= limit) {
    return text;
  }
  const cell = element("span", { title: text }, text.slice(0, limit) + "…");
  return cell;
}

function sameValue(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

// At most 60 bytes of UTF-8 of a text that a message shows, as the command line cuts it.
function excerpt(text) {
  const bytes = new TextEncoder().encode(text);
  if (bytes.length <= 60) {
    return text;
  }
  let end = 60;
  while (end > 0 && (bytes[end] & 0xc0) === 0x80) {
    end -= 1;
  }
  return new TextDecoder().decode(bytes.slice(0, end)) + "...";
}

function parseInteger(text) {
  if (!/^[+-]?[0-9]+$/.test(text)) {
    throw new Error('expected a decimal integer, found "' + excerpt(text) + '"');
  }
  const number = Number(text);
  if (!Number.isSafeInteger(number) || number < INT_MIN || number > INT_MAX) {
    throw new Error('"' + excerpt(text) + '" is outside the 32-bit range');
  }
  return number;
}

// Pairs of hexadecimal digits, blanks ignored; with `bytes`, exactly that many.
function parseHex(text, bytes) {
  const digits = text.replace(/[ \t\r\n]/g, "");
  const bad = digits.match(/[^0-9a-fA-F]/);
  if (bad) {
    throw new Error('expected hexadecimal digits, found "' + bad[0] + '"');
  }
  if (digits.length % 2 !== 0) {
    throw new Error("an odd number of hexadecimal digits (" + digits.length + "); each byte takes two");
  }
  if (bytes !== undefined && digits.length !== bytes * 2) {
    throw new Error("expected " + bytes * 2 + " hexadecimal digits (" + bytes + " bytes), found " + digits.length);
  }
  return digits.toLowerCase();
}

function checkFontName(name, which) {
  if (name.length > FONT_NAME_MAXIMUM) {
    throw new Error("the " + which + ' "' + excerpt(name) + '" is longer than ' + FONT_NAME_MAXIMUM + " UTF-16 code units");
  }
  if (name.includes("\0")) {
    throw new Error("the " + which + " holds a NUL character");
  }
  return name;
}

function eachElement(items, one) {
  return items.map((item, i) => {
    try {
      return one(item);
    } catch (failure) {
      throw new Error("element " + i + ": " + failure.message);
    }
  });
}

const STORED_AS_BYTES = ["kArrayInteger", "kArrayByte", "kArrayRecord", "kArrayFontPair", "kArrayLayout"];

// What the library would keep in another form than it was given, refused as the command line
// refuses it.
function checkWritable(key, type, value) {
  const size = type === "kArrayByte" ? value.length / 2 : Array.isArray(value) ? value.length : 1;
  if (STORED_AS_BYTES.includes(type) && size === 0) {
    throw new Error("an empty " + type + " is stored as a value of no bytes, which reads back as not set");
  }
  if (type === "kValueString" && value.includes("\0")) {
    throw new Error("the text holds a NUL character; it would read back cut short there");
  }
  if (type === "kArrayString") {
    value.forEach((text, i) => {
      if (text === "") {
        throw new Error("element " + i + " is empty; a stored list ends at its first empty string, so it and the elements after it would be lost");
      }
      if (text.includes("\0")) {
        throw new Error("element " + i + " holds a NUL character, which would split it in two in the stored list");
      }
    });
  }
  if (type === "kArrayFontPair" && key === "font.TTFSubstitutes") {
    value.forEach((pair, i) => {
      if (pair[0] === "" || pair[1] === "") {
        throw new Error("pair " + i + " has an empty name, which would end the substitution table there");
      }
    });
  }
  return value;
}

// ---- Editors: each gives its value (or throws with the message) and says whether it was touched ----

function textInput(value, attributes = {}) {
  return element("input", { type: "text", value: value ?? "", ...attributes });
}

function integerEditor(current, onChange) {
  const input = element("input", {
    type: "number", step: "1", min: String(INT_MIN), max: String(INT_MAX),
    value: current ?? "", placeholder: current === null ? "not set" : "", oninput: onChange,
  });
  return {
    node: input,
    touched: () => input.value !== (current === null ? "" : String(current)) || input.validity.badInput,
    value: () => {
      if (input.validity.badInput) {
        throw new Error('expected a decimal integer, found "' + input.value + '"');
      }
      return parseInteger(input.value);
    },
  };
}

function stringEditor(current, onChange) {
  const input = textInput(current, { placeholder: current === null ? "not set" : "", oninput: onChange });
  return {
    node: input,
    touched: () => current === null ? input.value !== "" : input.value !== current,
    value: () => input.value,
  };
}

function hexEditor(current, bytes, onChange) {
  const input = bytes === undefined
    ? textInput(current, { placeholder: current === null ? "not set" : "hexadecimal bytes", oninput: onChange })
    : element("textarea", { rows: "3", placeholder: current === null ? "not set" : "", oninput: onChange });
  if (bytes !== undefined) {
    input.value = current ?? "";
  }
  const hint = element("div", { class: "hint" },
    bytes === undefined ? "hexadecimal, two digits a byte" : bytes * 2 + " hexadecimal digits (" + bytes + " bytes)");
  return {
    node: element("div", {}, input, hint),
    touched: () => input.value.replace(/\s/g, "").toLowerCase() !== (current ?? ""),
    value: () => parseHex(input.value, bytes),
  };
}

function fontPairInputs(pair, onChange) {
  const face = textInput(pair[0], { class: "name", placeholder: "TrueType face", "aria-label": "TrueType face", oninput: onChange });
  const device = textInput(pair[1], { class: "name", placeholder: "device font", "aria-label": "device font", oninput: onChange });
  return [face, device];
}

function fontPairEditor(current, onChange) {
  const [face, device] = fontPairInputs(current ?? ["", ""], onChange);
  const value = () => [checkFontName(face.value, "face name"), checkFontName(device.value, "device font name")];
  return {
    node: element("div", { class: "list-row" }, face, device),
    touched: () => !sameValue([face.value, device.value], current ?? ["", ""]),
    value,
  };
}

// A list of rows, each made by `makeRow(item)` as {node, value}; rows can be added and removed.
function listEditor(current, makeRow, emptyItem, onChange) {
  const rows = [];
  const body = element("div");
  const add = (item) => {
    const row = makeRow(item);
    const remove = element("button", { type: "button", title: "Remove", "aria-label": "Remove", onclick: () => {
      rows.splice(rows.indexOf(row), 1);
      line.remove();
      onChange();
    } }, "−");
    const line = element("div", { class: "list-row" }, ...row.nodes, remove);
    rows.push(row);
    body.append(line);
  };
  for (const item of current ?? []) {
    add(item);
  }
  const more = element("button", { type: "button", class: "add", onclick: () => { add(emptyItem); onChange(); } }, "Add");
  const raw = () => rows.map((row) => row.raw());
  return {
    node: element("div", {}, body, more),
    touched: () => !sameValue(raw(), current ?? []),
    value: () => eachElement(rows, (row) => row.value()),
  };
}

function integerListEditor(current, onChange) {
  return listEditor(current, (item) => {
    const input = element("input", { type: "number", step: "1", value: item, oninput: onChange });
    return { nodes: [input], raw: () => input.value === "" ? "" : Number(input.value), value: () => parseInteger(input.value) };
  }, "", onChange);
}

function stringListEditor(current, onChange) {
  return listEditor(current, (item) => {
    const input = textInput(item, { oninput: onChange });
    return { nodes: [input], raw: () => input.value, value: () => input.value };
  }, "", onChange);
}

function recordListEditor(current, onChange) {
  return listEditor(current, (item) => {
    const input = element("textarea", { rows: "2", oninput: onChange });
    input.value = item;
    return { nodes: [input], raw: () => input.value.replace(/\s/g, "").toLowerCase(), value: () => parseHex(input.value, RECORD_BYTES) };
  }, "", onChange);
}

// The substitution table and other lists of pairs of names.
function fontPairListEditor(current, onChange) {
  const editor = fontPairRows(current, onChange);
  editor.node.append(element("div", { class: "hint" }, "TrueType face → device font, at most " + FONT_NAME_MAXIMUM + " characters each"));
  return editor;
}

function fontPairRows(current, onChange) {
  return listEditor(current, (item) => {
    const [face, device] = fontPairInputs(item, onChange);
    return {
      nodes: [face, device],
      raw: () => [face.value, device.value],
      value: () => [checkFontName(face.value, "face name"), checkFontName(device.value, "device font name")],
    };
  }, ["", ""], onChange);
}

function makeEditor(setting, onChange) {
  const editor = typedEditor(setting, onChange);
  const fields = [editor.node, ...editor.node.querySelectorAll("input, textarea")];
  for (const field of fields.filter((node) => node.matches("input, textarea"))) {
    if (!field.hasAttribute("aria-label")) {
      field.setAttribute("aria-label", setting.key + ": new value");
    }
  }
  const value = editor.value;
  editor.value = () => checkWritable(setting.key, setting.type, value());
  return editor;
}

function typedEditor(setting, onChange) {
  const current = setting.set ? setting.value : null;
  switch (setting.type) {
    case "kValueInteger": return integerEditor(current, onChange);
    case "kValueString": return stringEditor(current, onChange);
    case "kValueRecord":
    case "kValueLayout": return hexEditor(current, RECORD_BYTES, onChange);
    case "kArrayByte": return hexEditor(current, undefined, onChange);
    case "kValueFontPair": return fontPairEditor(current, onChange);
    case "kArrayInteger": return integerListEditor(current, onChange);
    case "kArrayString": return stringListEditor(current, onChange);
    case "kArrayRecord":
    case "kArrayLayout": return recordListEditor(current, onChange);
    case "kArrayFontPair": return fontPairListEditor(current, onChange);
    default: return stringEditor(current, onChange);
  }
}

// ---- The settings, grouped by the first part of their keys ----

function groupOf(key, keys) {
  const dot = key.indexOf(".");
  if (dot > 0) {
    return key.slice(0, dot);
  }
  return keys.some((other) => other.startsWith(key + ".")) ? key : "other";
}

function renderSettings() {
  const groups = new Map();
  const keys = state.settings.map((setting) => setting.key);
  state.editors.clear();
  for (const setting of state.settings) {
    const name = groupOf(setting.key, keys);
    if (!groups.has(name)) {
      groups.set(name, []);
    }
    groups.get(name).push(setting);
  }
  const main = $("groups");
  main.replaceChildren();
  for (const [name, settings] of groups) {
    const rows = element("tbody");
    for (const setting of settings) {
      const message = element("div", { class: "error" });
      const row = element("tr", { "data-key": setting.key });
      const editor = makeEditor(setting, () => onEdit(setting.key));
      editor.row = row;
      editor.message = message;
      editor.setting = setting;
      state.editors.set(setting.key, editor);
      const value = setting.set
        ? element("td", { class: "value" }, shortened(display(setting.type, setting.value)))
        : element("td", { class: "value" }, element("span", { class: "unset" }, "not set"));
      row.append(element("td", { class: "key" }, setting.key), element("td", { class: "type" }, setting.type),
                 value, element("td", { class: "editor" }, editor.node, message));
      rows.append(row);
    }
    const table = element("table", {},
      element("thead", {}, element("tr", {}, element("th", {}, "Setting"), element("th", {}, "Type"),
                                   element("th", {}, "Current value"), element("th", {}, "New value"))),
      rows);
    main.append(element("details", { open: "", "data-group": name },
      element("summary", {}, name + " ", element("span", { class: "count" }, "(" + settings.length + ")")), table));
  }
  applyFilter();
  updateReview();
}

function applyFilter() {
  const words = $("filter").value.trim().toLowerCase();
  for (const group of document.querySelectorAll("#groups details")) {
    let shown = 0;
    for (const row of group.querySelectorAll("tbody tr")) {
      const match = words === "" || row.dataset.key.toLowerCase().includes(words);
      row.hidden = !match;
      shown += match ? 1 : 0;
    }
    group.hidden = shown === 0;
  }
}

function onEdit(key) {
  const editor = state.editors.get(key);
  const touched = editor.touched();
  editor.row.classList.toggle("changed", touched);
  editor.message.textContent = "";
  if (touched) {
    try {
      editor.value();
    } catch (failure) {
      editor.message.textContent = failure.message;
    }
  }
  updateReview();
}

function pendingEdits() {
  return [...state.editors.values()].filter((editor) => editor.touched());
}

function updateReview() {
  const count = pendingEdits().length;
  $("review").disabled = count === 0 || state.plan !== null;
  $("review").textContent = count === 0 ? "Review changes" : "Review " + count + (count === 1 ? " change" : " changes");
}

async function loadSettings() {
  const answer = await request("/api/settings?printer=" + encodeURIComponent(state.printer));
  state.settings = answer.settings;
  renderSettings();
  if (!answer.complete) {
    setStatus("The library found no DEVMODE with an OEM area on this printer: single values cannot be read and the layout cannot be written.", "bad");
  }
}

// ---- Review and apply ----

function showDiff(changes, title, note) {
  state.plan = changes;
  $("diff-title").textContent = title;
  $("diff-note").textContent = note;
  const rows = $("diff-rows");
  rows.replaceChildren();
  for (const change of changes) {
    const before = element("td", { class: "value" }, display(change.type, change.before));
    if (change.meanwhile) {
      before.append(element("div", { class: "meanwhile" }, "changed meanwhile; now " + display(change.type, change.now)));
    }
    rows.append(element("tr", {}, element("td", { class: "key" }, change.key), element("td", { class: "type" }, change.type),
                        before, element("td", { class: "value" }, display(change.type, change.after))));
  }
  $("apply").disabled = changes.length === 0;
  $("diff").hidden = false;
  $("results").hidden = true;
  window.scrollTo(0, 0);
  updateReview();
}

function closeDiff() {
  state.plan = null;
  $("diff").hidden = true;
  updateReview();
}

async function review() {
  const settings = [];
  const problems = [];
  for (const editor of pendingEdits()) {
    try {
      settings.push({ key: editor.setting.key, type: editor.setting.type, value: editor.value() });
    } catch (failure) {
      problems.push(editor.setting.key + ": " + failure.message);
    }
  }
  if (problems.length > 0) {
    setStatus("Nothing was changed: " + problems.join(" · "), "bad");
    return;
  }
  try {
    const plan = await request("/api/plan", { printer: state.printer, settings });
    const shown = new Map(state.settings.map((setting) => [setting.key, setting.set ? setting.value : null]));
    const changes = [];
    for (const change of plan.changes) {
      const before = shown.get(change.key) ?? null;
      changes.push({ key: change.key, type: change.type, before, after: change.after, now: change.before,
                     meanwhile: !sameValue(before, change.before) });
    }
    const already = plan.unchanged.length;
    setStatus("");
    showDiff(changes, "Changes to write", already === 0 ? "" : already + " of the edits already hold on the printer.");
  } catch (failure) {
    showFailure(failure);
  }
}

const OUTCOMES = {
  "written": "written",
  "failed": "did not take",
  "not tried": "not tried",
  "changed meanwhile": "changed meanwhile: not written",
  "unchanged": "already so",
};

async function apply() {
  const changes = state.plan;
  $("apply").disabled = true;
  setStatus("Writing…");
  try {
    const answer = await request("/api/apply", {
      printer: state.printer,
      settings: changes.map((change) => ({ key: change.key, type: change.type, value: change.after })),
      before: changes.map((change) => change.before),
    });
    closeDiff();
    showResults(answer);
    await loadSettings();
  } catch (failure) {
    $("apply").disabled = false;
    showFailure(failure);
  }
}

function showResults(answer) {
  const rows = $("results-rows");
  rows.replaceChildren();
  let written = 0;
  for (const result of answer.results) {
    let outcome = OUTCOMES[result.outcome] || result.outcome;
    let value = display(result.type, result.wanted);
    let kind = result.outcome.replace(" ", "");
    if (result.outcome === "written") {
      written += result.putBack ? 0 : 1;
    }
    if (result.putBack) {
      outcome = result.outcome === "written" ? "written, then put back" : outcome + "; put back";
      value = display(result.type, result.before);
      kind = "putback";
    }
    if (result.failure) {
      outcome += ": " + result.failure;
    }
    if (result.notPutBack) {
      outcome += "; " + result.notPutBack;
      kind = "notputback";
    }
    if (result.outcome === "changed meanwhile") {
      value = "now " + display(result.type, result.now);
    }
    rows.append(element("tr", { "data-key": result.key }, element("td", { class: "key" }, result.key),
                        element("td", { class: "outcome-" + kind }, outcome), element("td", { class: "value" }, value)));
  }
  const note = answer.ok
    ? written + (written === 1 ? " setting written" : " settings written") + " and read back from the printer."
    : answer.stoppedAt
      ? "Stopped at " + answer.stoppedAt + ": " + answer.putBack + " put back, " + answer.notTried + " not tried."
      : "Some settings changed meanwhile and were not written; the page now shows their new values.";
  $("results-note").textContent = note;
  $("results").hidden = false;
  window.scrollTo(0, 0);
  setStatus(answer.ok ? "Written." : "Not everything was written.", answer.ok ? "good" : "bad");
}

async function importFile(file) {
  const text = await file.text();
  try {
    const plan = await request("/api/plan", { printer: state.printer, file: text, name: file.name });
    const changes = plan.changes.map((change) => ({ key: change.key, type: change.type, before: change.before,
                                                    after: change.after, now: change.before, meanwhile: false }));
    setStatus("");
    showDiff(changes, "Import " + file.name, plan.unchanged.length + " settings of the file already hold.");
  } catch (failure) {
    showFailure(failure);
  }
}

// ---- Start ----

async function choosePrinter(name) {
  if (name === "") {
    return;
  }
  state.printer = name;
  closeDiff();
  $("results").hidden = true;
  setStatus("");
  try {
    await loadSettings();
  } catch (failure) {
    showFailure(failure);
  }
}

async function start() {
  $("filter").addEventListener("input", applyFilter);
  $("review").addEventListener("click", review);
  $("apply").addEventListener("click", apply);
  $("cancel").addEventListener("click", () => { closeDiff(); setStatus(""); });
  $("results-close").addEventListener("click", () => { $("results").hidden = true; });
  $("import").addEventListener("change", (event) => {
    const file = event.target.files[0];
    event.target.value = "";
    if (file) {
      importFile(file);
    }
  });
  $("printer").addEventListener("change", (event) => choosePrinter(event.target.value));
  $("export").addEventListener("click", exportFile);
  try {
    await openSession();
    const answer = await request("/api/printers");
    const select = $("printer");
    if (answer.selected === null) {
      select.append(element("option", { value: "" }, "choose a printer"));
    }
    for (const name of answer.printers) {
      select.append(element("option", { value: name }, name));
    }
    if (answer.printers.length === 0) {
      setStatus("There is no printer to open.", "bad");
    } else if (answer.selected !== null) {
      select.value = answer.selected;
      await choosePrinter(answer.selected);
    }
  } catch (failure) {
    showFailure(failure);
  }
}

start();
