// The settings page of `korvane serve`: one printer's settings, each said in words, an editor per
// setting that fits its type, the changes shown as a diff before anything is written, and what the
// server reports of each write. The server checks every value: the page sends what the editors
// hold as the person types (/api/check) and shows the server's answer beside each editor, and
// reviews only values the server has checked. No typed edit is dropped without the person
// choosing it: an edit that was not written stays in its editor.
"use strict";

const SESSION_KEY = "korvane-session";
const ROW_BYTES = 16;
// How long the page waits after a keystroke before it asks the server to check the edits.
const CHECK_DELAY = 250;

// The value types by their codes, as the server's table of types gives them (/api/types): the
// names that the command line shows and its --type takes, and the limits the hints name
// (minimum and maximum, bytes, nameMaximum).
const TYPES = {};

const state = {
  printer: null,
  settings: [],      // as the server listed them: {key, type, set, value}
  editors: new Map(),  // key -> editor
  plan: null,        // the changes on review: [{key, type, before, after, now, meanwhile, overwrite}]
  busy: false,       // a review or an apply is on its way
};

// The server's checks of the edits: each answer is kept by its editor with the texts it was
// given (editor.checked), and an answer older than one already shown is dropped.
const checks = {
  timer: null,  // the check to come after the last keystroke
  sent: 0,      // the number of the newest check sent
  shown: 0,     // the number of the newest check answered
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

// The address's token comes in its fragment, which no browser sends anywhere. It is exchanged once
// for a session secret, kept in this tab's storage for this origin (port included) and sent as a
// header with each request: no cookie, which a browser would send to every server on this host. A
// reload keeps the session; another browser needs a new address, which `korvane serve` gives. A
// spent address is taken out of the address bar and of the tab's history (Back does not offer
// it); one that could not be exchanged yet (the server did not answer) stays until it is.
const NEW_ADDRESS = "open the newest address that korvane serve gave (its terminal, or the last line of its address file)";
const SESSION_ENDED = "this tab's session has ended (newer tabs took its place, or the server was restarted): paste the newest address " +
  "that korvane serve gave into this tab's address bar; your edits are kept";

function tokenOfAddress() {
  return new URLSearchParams(location.hash.slice(1)).get("token");
}

async function openSession() {
  const token = tokenOfAddress();
  if (token !== null) {
    let response = null;
    try {
      response = await fetch("/api/session", {
        method: "POST", credentials: "omit", cache: "no-store",
        headers: { "Content-Type": "application/json" }, body: JSON.stringify({ token }),
      });
    } catch (failure) {
      throw new Error("the server does not answer: is korvane serve still running? The address is kept: press Enter in the address bar to try it again");
    }
    const answer = await response.json().catch(() => ({}));
    history.replaceState(null, "", location.pathname + location.search);
    if (response.ok && typeof answer.session === "string") {
      sessionStorage.setItem(SESSION_KEY, answer.session);
      return true;
    }
    if (response.status === 403) {
      throw new Error("this address was opened already: " + NEW_ADDRESS);
    }
    throw new Error(answer.error || "the server refused the address (" + response.status + ")");
  }
  if (sessionStorage.getItem(SESSION_KEY) === null) {
    throw new Error("no session: " + NEW_ADDRESS);
  }
  return false;
}

async function send(path, options = {}) {
  const headers = { ...(options.headers || {}), "Authorization": "Bearer " + sessionStorage.getItem(SESSION_KEY) };
  try {
    return await fetch(path, { credentials: "omit", cache: "no-store", ...options, headers });
  } catch (failure) {
    throw new Error("the server does not answer: is korvane serve still running?");
  }
}

async function refusal(response) {
  let answer = null;
  try {
    answer = await response.json();
  } catch (failure) {
    answer = { error: "the server's answer is not JSON (" + response.status + ")" };
  }
  const ended = response.status === 403 && /^no valid session/.test(answer.error || "");
  const problem = new Error(ended ? SESSION_ENDED : answer.error || "the server refused the request (" + response.status + ")");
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

function typeName(type) {
  return TYPES[type]?.name || type;
}

function isRecordType(type) {
  return type === "kValueRecord" || type === "kValueLayout";
}

function display(type, value) {
  if (value === null || value === undefined) {
    return "not set";
  }
  if (type === "kValueInteger" || isRecordType(type) || type === "kArrayByte") {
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
  return element("span", { title: text }, text.slice(0, limit) + "…");
}

function sameValue(a, b) {
  return JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
}

function plural(count, one, many) {
  return count + " " + (count === 1 ? one : many);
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

// A byte offset as the editor's rows and the diff show it: hexadecimal, and decimal beside it.
function offsetName(offset) {
  return "0x" + offset.toString(16).padStart(2, "0");
}

// Hexadecimal digits as rows of ROW_BYTES bytes, each byte apart.
function hexRows(digits) {
  const bytes = digits.match(/../g) || [];
  const rows = [];
  for (let i = 0; i < bytes.length; i += ROW_BYTES) {
    rows.push(bytes.slice(i, i + ROW_BYTES).join(" "));
  }
  return rows.join("\n");
}

// The bytes at which two records of the same length differ: [{offset, before, after}].
function changedBytes(before, after) {
  const changes = [];
  for (let i = 0; i + 1 < after.length; i += 2) {
    if (before.slice(i, i + 2) !== after.slice(i, i + 2)) {
      changes.push({ offset: i / 2, before: before.slice(i, i + 2), after: after.slice(i, i + 2) });
    }
  }
  return changes;
}

// ---- Editors ----
// Each has `node`, `fields()` (its inputs, in order), `touched()` (differs from the printer's
// value) and `texts()` (what its fields hold, in the form the server's check takes: a string, a
// font pair's [face, device], or a list of those); a list also has `rows` to count and resize
// its rows and `fieldsAt(i)`.

function textInput(value, attributes = {}) {
  return element("input", { type: "text", value: value ?? "", ...attributes });
}

// Plain text, not type="number": a browser hides what was typed in a number field that does not
// parse, and the message shows it.
function integerEditor(current, onChange) {
  const shown = current === null ? "" : String(current);
  const input = textInput(shown, { inputmode: "numeric", autocomplete: "off", placeholder: current === null ? "not set" : "", oninput: onChange });
  return {
    node: input,
    fields: () => [input],
    touched: () => input.value !== shown,
    texts: () => input.value,
  };
}

function stringEditor(current, onChange) {
  const input = textInput(current, { placeholder: current === null ? "not set" : "", oninput: onChange });
  return {
    node: input,
    fields: () => [input],
    touched: () => current === null ? input.value !== "" : input.value !== current,
    texts: () => input.value,
  };
}

function byteArrayEditor(current, onChange) {
  const input = textInput(current, { placeholder: current === null ? "not set" : "hexadecimal bytes", oninput: onChange });
  return {
    node: element("div", {}, input, element("div", { class: "hint" }, "hexadecimal, two digits a byte")),
    fields: () => [input],
    touched: () => input.value.replace(/\s/g, "").toLowerCase() !== (current ?? ""),
    texts: () => input.value,
  };
}

// A record (192 bytes) as rows of 16 bytes, each row's offset at its left.
function recordEditor(type, current, onChange) {
  const bytes = TYPES[type].bytes;
  const input = element("textarea", {
    class: "bytes", rows: String(bytes / ROW_BYTES), cols: String(ROW_BYTES * 3), spellcheck: "false",
    placeholder: current === null ? "not set" : "", oninput: onChange,
  });
  input.value = current === null ? "" : hexRows(current);
  // Back into rows once the digits make whole bytes again.
  input.addEventListener("blur", () => {
    const digits = input.value.replace(/\s/g, "");
    if (/^([0-9a-fA-F]{2})*$/.test(digits)) {
      input.value = hexRows(digits.toLowerCase());
    }
  });
  const offsets = [];
  for (let offset = 0; offset < bytes; offset += ROW_BYTES) {
    offsets.push(offsetName(offset));
  }
  return {
    node: element("div", {},
      element("div", { class: "hexdump" }, element("pre", { class: "offsets", "aria-hidden": "true" }, offsets.join("\n")), input),
      element("div", { class: "hint" }, bytes + " bytes in hexadecimal, " + ROW_BYTES + " a row; each row's offset at its left")),
    fields: () => [input],
    touched: () => input.value.replace(/\s/g, "").toLowerCase() !== (current ?? ""),
    texts: () => input.value,
  };
}

function fontPairEditor(current, onChange) {
  const pair = current ?? ["", ""];
  const face = textInput(pair[0], { class: "name", placeholder: "TrueType face", "aria-label": "TrueType face", oninput: onChange });
  const device = textInput(pair[1], { class: "name", placeholder: "device font", "aria-label": "device font", oninput: onChange });
  return {
    node: element("div", { class: "list-row" }, face, device),
    fields: () => [face, device],
    touched: () => !sameValue([face.value, device.value], pair),
    texts: () => [face.value, device.value],
  };
}

// A list of rows, each made by `makeRow(item)` as {fields, raw(), texts(), name(n)}, where
// `name(n)` labels the row's fields as the n-th `noun`; rows can be added and removed.
function listEditor(current, makeRow, emptyItem, noun, onChange) {
  const rows = [];
  const body = element("div");
  const renumber = () => rows.forEach((row, i) => {
    row.name(i + 1);
    row.remove.setAttribute("aria-label", "Remove " + noun + " " + (i + 1));
    row.remove.title = "Remove " + noun + " " + (i + 1);
  });
  const add = (item) => {
    const row = makeRow(item);
    row.remove = element("button", { type: "button", class: "remove", onclick: () => {
      rows.splice(rows.indexOf(row), 1);
      row.line.remove();
      renumber();
      onChange();
    } }, "−");
    row.line = element("div", { class: "list-row" }, ...row.fields, row.remove);
    rows.push(row);
    body.append(row.line);
  };
  const resize = (count) => {
    while (rows.length > count) {
      rows.pop().line.remove();
    }
    while (rows.length < count) {
      add(emptyItem);
    }
    renumber();
  };
  for (const item of current ?? []) {
    add(item);
  }
  renumber();
  const more = element("button", { type: "button", class: "add", onclick: () => {
    add(emptyItem);
    renumber();
    onChange();
    rows[rows.length - 1].fields[0].focus();
  } }, "Add " + noun);
  const raw = () => JSON.stringify(rows.map((row) => row.raw()));
  const initial = raw();
  return {
    node: element("div", {}, body, more),
    fields: () => rows.flatMap((row) => row.fields),
    fieldsAt: (i) => rows[i] ? rows[i].fields : [],
    rows: { count: () => rows.length, resize },
    touched: () => raw() !== initial,
    texts: () => rows.map((row) => row.texts()),
  };
}

// A row of a list with one field, labelled "KEY, element N".
function oneFieldRow(key, input, raw) {
  return { fields: [input], raw, texts: () => input.value, name: (n) => input.setAttribute("aria-label", key + ", element " + n) };
}

function integerListEditor(key, current, onChange) {
  return listEditor(current, (item) => {
    const input = textInput(String(item), { inputmode: "numeric", autocomplete: "off", oninput: onChange });
    return oneFieldRow(key, input, () => input.value);
  }, "", "element", onChange);
}

function stringListEditor(key, current, onChange) {
  return listEditor(current, (item) => {
    const input = textInput(item, { oninput: onChange });
    return oneFieldRow(key, input, () => input.value);
  }, "", "element", onChange);
}

function recordListEditor(key, current, onChange) {
  return listEditor(current, (item) => {
    const input = element("textarea", { rows: "2", spellcheck: "false", oninput: onChange });
    input.value = item;
    return oneFieldRow(key, input, () => input.value.replace(/\s/g, "").toLowerCase());
  }, "", "record", onChange);
}

// The substitution table and other lists of pairs of names.
function fontPairListEditor(type, current, onChange) {
  const editor = listEditor(current, (item) => {
    const face = textInput(item[0], { class: "name", placeholder: "TrueType face", oninput: onChange });
    const device = textInput(item[1], { class: "name", placeholder: "device font", oninput: onChange });
    return {
      fields: [face, device],
      raw: () => [face.value, device.value],
      texts: () => [face.value, device.value],
      name: (n) => {
        face.setAttribute("aria-label", "TrueType face, pair " + n);
        device.setAttribute("aria-label", "device font, pair " + n);
      },
    };
  }, ["", ""], "pair", onChange);
  editor.node.append(element("div", { class: "hint" },
    "TrueType face → device font, at most " + TYPES[type].nameMaximum + " characters each (an emoji counts as two)"));
  return editor;
}

function typedEditor(setting, onChange) {
  const current = setting.set ? setting.value : null;
  switch (setting.type) {
    case "kValueInteger": return integerEditor(current, onChange);
    case "kValueString": return stringEditor(current, onChange);
    case "kValueRecord":
    case "kValueLayout": return recordEditor(setting.type, current, onChange);
    case "kArrayByte": return byteArrayEditor(current, onChange);
    case "kValueFontPair": return fontPairEditor(current, onChange);
    case "kArrayInteger": return integerListEditor(setting.key, current, onChange);
    case "kArrayString": return stringListEditor(setting.key, current, onChange);
    case "kArrayRecord":
    case "kArrayLayout": return recordListEditor(setting.key, current, onChange);
    case "kArrayFontPair": return fontPairListEditor(setting.type, current, onChange);
    default: return stringEditor(current, onChange);
  }
}

function makeEditor(setting, onChange) {
  const editor = typedEditor(setting, onChange);
  for (const field of editor.fields()) {
    if (!field.hasAttribute("aria-label")) {
      field.setAttribute("aria-label", setting.key + ": new value");
    }
  }
  // What the person typed, to put back into a new editor of the same setting.
  editor.save = () => ({ count: editor.rows ? editor.rows.count() : 0, values: editor.fields().map((field) => field.value) });
  editor.restore = (saved) => {
    if (editor.rows) {
      editor.rows.resize(saved.count);
    }
    editor.fields().forEach((field, i) => {
      field.value = saved.values[i] ?? "";
    });
  };
  editor.setting = setting;
  editor.initial = editor.save();
  editor.held = false;  // an edit kept after a change made meanwhile, until the person decides
  editor.checked = null;  // the server's last answer on its texts: {texts, value, problem}
  return editor;
}

// ---- What each setting is, in words ----

// Parts of keys that their letters do not spell out.
const KEY_WORDS = {
  DocBegin: "at document begin", DocEnd: "at document end", PageBegin: "at page begin", PageEnd: "at page end",
  dk: "drawer kick", deviceinfo: "device information", TTFS: "TrueType font substitution",
  TTFSubstitutes: "TrueType font substitutes", TTFSEnabled: "TrueType font substitution enabled",
  upsidedown: "upside down", udp: "user-defined paper", widthMultiplier: "width multiplier",
};

// One part of a key in words: a known phrase, else its capitalised words apart ("FeedToStartPos"
// is "feed to start pos"); letters in capitals alone (HRI, UPCA) stay so.
function keyWords(part) {
  if (KEY_WORDS[part]) {
    return KEY_WORDS[part];
  }
  const words = part.match(/[A-Z0-9]+(?![a-z])|[A-Z]?[a-z]+|[0-9]+/g) || [part];
  return words.map((word) => /[a-z]/.test(word) ? word.toLowerCase() : word).join(" ");
}

function capitalised(text) {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

// "cutter.DocBegin.Mode" is "Cutter, at document begin: mode".
function describeKey(key) {
  const parts = key.split(".").map(keyWords);
  const group = capitalised(parts[0]);
  if (parts.length === 1) {
    return group;
  }
  const middle = parts.slice(1, -1);
  return [group, ...middle].join(", ") + ": " + parts[parts.length - 1];
}

// The value's type in words, with the range the editor takes, from the server's table of types.
const TYPE_WORDS = {
  kValueInteger: (type) => "a whole number from " + type.minimum + " to " + type.maximum,
  kValueString: () => "a text",
  kValueRecord: (type) => "a record of " + type.bytes + " bytes",
  kValueLayout: (type) => "the layout record, " + type.bytes + " bytes kept byte for byte (the tool names none of its fields)",
  kValueFontPair: (type) => "a TrueType face and a device font, " + type.nameMaximum + " characters each at most",
  kArrayInteger: (type) => "a list of whole numbers from " + type.minimum + " to " + type.maximum,
  kArrayByte: () => "bytes, in hexadecimal",
  kArrayString: () => "a list of texts, none empty",
  kArrayRecord: (type) => "a list of records of " + type.bytes + " bytes",
  kArrayFontPair: (type) => "a list of TrueType faces and device fonts, " + type.nameMaximum + " characters each at most",
  kArrayLayout: (type) => "a list of layout records of " + type.bytes + " bytes",
};

function describeSetting(setting) {
  const words = TYPE_WORDS[setting.type];
  return describeKey(setting.key) + " · " + (words && TYPES[setting.type] ? words(TYPES[setting.type]) : typeName(setting.type));
}

// ---- The settings, grouped by the first part of their keys ----

function groupOf(key, keys) {
  const dot = key.indexOf(".");
  if (dot > 0) {
    return key.slice(0, dot);
  }
  return keys.some((other) => other.startsWith(key + ".")) ? key : "other";
}

function basisOf(setting) {
  return setting.set ? setting.value : null;
}

// `kept`: the edits of the editors being replaced that were not written, by key, to carry over.
function renderSettings(kept = new Map()) {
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
  let number = 0;
  for (const [name, settings] of groups) {
    const rows = element("tbody");
    for (const setting of settings) {
      number += 1;
      const about = element("div", { class: "about", id: "about-" + number }, describeSetting(setting));
      const message = element("div", { class: "error", id: "message-" + number });
      const note = element("div", { class: "note", id: "note-" + number });
      const row = element("tr", { "data-key": setting.key });
      const editor = makeEditor(setting, () => onEdit(setting.key));
      Object.assign(editor, { row, message, note, about });
      state.editors.set(setting.key, editor);
      const value = setting.set
        ? element("td", { class: "value", "data-label": "Current value" }, shortened(display(setting.type, setting.value)))
        : element("td", { class: "value", "data-label": "Current value" }, element("span", { class: "unset" }, "not set"));
      row.append(element("th", { class: "key", scope: "row" }, setting.key, about),
                 element("td", { class: "type", "data-label": "Type" }, typeName(setting.type)),
                 value, element("td", { class: "editor" }, editor.node, message, note));
      rows.append(row);
      if (kept.has(setting.key)) {
        carryOver(editor, kept.get(setting.key));
      }
      showCheck(editor);
    }
    const table = element("table", {},
      element("thead", {}, element("tr", {}, element("th", { scope: "col" }, "Setting"), element("th", { scope: "col" }, "Type"),
                                   element("th", { scope: "col" }, "Current value"), element("th", { scope: "col" }, "New value"))),
      rows);
    main.append(element("details", { open: "", "data-group": name },
      element("summary", {}, name + " ", element("span", { class: "count" }, "(" + settings.length + ")")), table));
  }
  applyFilter();
  refreshLock();
  if (kept.size > 0) {
    checkSoon(0);  // the edits carried over
  }
}

// An edit that was not written, in the new editor beside the printer's value as it is now. When
// that value is not the one the person edited, the edit is held until the person writes it over
// the change or takes the printer's value.
function carryOver(editor, keep) {
  editor.restore(keep.saved);
  if (!editor.touched()) {
    return;  // the printer holds it now
  }
  const result = keep.result;
  const now = display(editor.setting.type, basisOf(editor.setting));
  if (keep.held || !sameValue(keep.basis, basisOf(editor.setting)) || (result && result.outcome === "changed meanwhile")) {
    holdEdit(editor, "Not written: the printer's value changed to " + excerpt(now) + " after you edited it. Your value is kept here.");
  } else if (result) {
    editor.note.textContent = "Not written (" + outcomeText(result) + "). Your value is kept here.";
  }
}

function holdEdit(editor, text) {
  editor.held = true;
  editor.row.classList.add("conflict");
  const over = element("button", { type: "button", class: "overwrite", onclick: () => {
    releaseEdit(editor, "Your value will be written over the printer's when you review and apply it.");
    editor.fields()[0]?.focus();
  } }, "Write mine over it");
  const theirs = element("button", { type: "button", class: "discard", onclick: () => {
    editor.restore(editor.initial);
    releaseEdit(editor, "");
    editor.fields()[0]?.focus();
  } }, "Take the printer's value");
  editor.note.replaceChildren(text + " ", over, " ", theirs);
}

function releaseEdit(editor, text) {
  editor.held = false;
  editor.row.classList.remove("conflict");
  editor.note.replaceChildren(text);
  showCheck(editor);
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

// The server's answer on the editor's texts, once it is for what the fields hold now; else null.
function currentCheck(editor) {
  const checked = editor.checked;
  return checked !== null && checked.texts === JSON.stringify(editor.texts()) ? checked : null;
}

// The fields that a problem of the server's answer is about: its list element's, and of a font
// pair the name it names; the whole editor's when it names none.
function problemFields(editor, problem) {
  const fields = problem.element !== undefined && editor.fieldsAt ? editor.fieldsAt(problem.element) : editor.fields();
  return problem.part !== undefined && fields.length === 2 ? [fields[problem.part]] : fields;
}

// The server's check of the editor, shown beside it and tied to the fields it is about. Until the
// answer on new texts arrives, the last answer stays.
function showCheck(editor) {
  const touched = editor.touched();
  editor.row.classList.toggle("changed", touched);
  if (!touched) {
    editor.checked = null;
  }
  const problem = editor.checked === null ? null : editor.checked.problem;
  editor.message.textContent = problem === null ? "" : problem.message;
  const bad = problem === null ? [] : problemFields(editor, problem);
  for (const field of editor.fields()) {
    field.setAttribute("aria-describedby", editor.about.id + " " + editor.message.id + " " + editor.note.id);
    if (bad.includes(field)) {
      field.setAttribute("aria-invalid", "true");
    } else {
      field.removeAttribute("aria-invalid");
    }
  }
}

function touchedEditors() {
  return [...state.editors.values()].filter((editor) => editor.touched());
}

// Asks the server to check every touched editor's texts, in one request, and shows its answers;
// false when a newer check was answered first (this answer is then dropped).
async function checkEdits() {
  const number = ++checks.sent;
  const sent = touchedEditors().map((editor) => ({ editor, texts: editor.texts() }));
  if (sent.length === 0) {
    return true;
  }
  const answer = await request("/api/check", {
    settings: sent.map(({ editor, texts }) => ({ key: editor.setting.key, type: editor.setting.type, fields: texts })),
  });
  if (number < checks.shown) {
    return false;
  }
  checks.shown = number;
  sent.forEach(({ editor, texts }, i) => {
    const result = answer.settings[i];
    editor.checked = { texts: JSON.stringify(texts), value: result.value, problem: result.problem ?? null };
    if (state.editors.get(editor.setting.key) === editor) {
      showCheck(editor);
    }
  });
  return true;
}

// The check to come once the person pauses typing.
function checkSoon(delay = CHECK_DELAY) {
  clearTimeout(checks.timer);
  checks.timer = setTimeout(() => {
    checks.timer = null;
    checkEdits().catch(showFailure);
  }, delay);
}

function onEdit(key) {
  showCheck(state.editors.get(key));
  updateReview();
  checkSoon();
}

function pendingEdits() {
  return [...state.editors.values()].filter((editor) => !editor.held && editor.touched());
}

// Edits that were not written: pending ones and held ones.
function unwrittenEdits() {
  return [...state.editors.values()].filter((editor) => editor.held || editor.touched());
}

function updateReview() {
  const count = pendingEdits().length;
  $("review").disabled = count === 0 || state.plan !== null || state.busy;
  $("review").textContent = count === 0 ? "Review changes" : "Review " + plural(count, "change", "changes");
}

// While a review or an apply is on its way or the diff is shown, the editors, the printer and
// Import wait: what is written is what the diff shows.
function refreshLock() {
  const locked = state.busy || state.plan !== null;
  $("groups").inert = locked;
  $("groups").classList.toggle("locked", locked);
  $("printer").disabled = locked;
  $("import-button").disabled = locked;
  updateReview();
}

async function loadSettings(kept) {
  const answer = await request("/api/settings?printer=" + encodeURIComponent(state.printer));
  state.settings = answer.settings;
  renderSettings(kept);
  if (!answer.complete) {
    setStatus("Single settings cannot be read on this printer, and its layout cannot be written: the library found no driver settings (DEVMODE) with the area they are kept in.", "bad");
  }
}

// ---- Review and apply ----

function beforeCell(change) {
  const cell = element("td", { class: "value", "data-label": "Before" });
  if (isRecordType(change.type) && change.before !== null) {
    cell.append(element("span", { class: "hint" }, TYPES[change.type].bytes + " bytes: "), shortened(change.before));
  } else {
    cell.append(shortened(display(change.type, change.before)));
  }
  if (change.meanwhile) {
    const box = element("input", { type: "checkbox", class: "overwrite", onchange: () => {
      change.overwrite = box.checked;
      updateApply();
    } });
    cell.append(element("div", { class: "meanwhile" }, "changed meanwhile; now " + excerpt(display(change.type, change.now)) + ". Apply leaves it alone."),
                element("label", { class: "choice" }, box, " Write mine over it"));
  }
  return cell;
}

// A record's change as the bytes that change (against what the printer holds now), a whole value
// otherwise.
function afterCell(change) {
  const cell = element("td", { class: "value", "data-label": "After" });
  if (change.settings) {  // a library value: the settings that change inside it
    const inside = element("ul", { class: "bytes-changed" });
    change.settings.forEach((s) => inside.append(element("li", {}, s.key + ": " + display(s.type, s.from) + " → " + display(s.type, s.to))));
    cell.append(inside);
    return cell;
  }
  const from = change.meanwhile ? change.now : change.before;
  if (!isRecordType(change.type) || from === null || from.length !== change.after.length) {
    cell.append(shortened(display(change.type, change.after)));
    return cell;
  }
  const bytes = changedBytes(from, change.after);
  const list = element("ul", { class: "bytes-changed" });
  for (const byte of bytes.slice(0, 32)) {
    list.append(element("li", {}, "offset " + offsetName(byte.offset) + " (" + byte.offset + "): " + byte.before + " → " + byte.after));
  }
  if (bytes.length > 32) {
    list.append(element("li", {}, "and " + (bytes.length - 32) + " more"));
  }
  cell.append(plural(bytes.length, "byte changes:", "bytes change:"), list);
  return cell;
}

function chosenChanges() {
  return state.plan.filter((change) => !change.meanwhile || change.overwrite);
}

function updateApply() {
  const chosen = chosenChanges().length;
  const all = state.plan.length;
  $("apply").disabled = chosen === 0 || state.busy;
  $("apply").textContent = chosen === all ? "Apply" : "Apply " + chosen + " of " + all;
}

function showDiff(changes, title, note) {
  state.plan = changes;
  $("diff-title").textContent = title;
  $("diff-note").textContent = note;
  const rows = $("diff-rows");
  rows.replaceChildren();
  for (const change of changes) {
    rows.append(element("tr", { "data-key": change.key, class: change.meanwhile ? "meanwhile-row" : "" },
                        element("th", { class: "key", scope: "row" }, change.key),
                        element("td", { class: "type", "data-label": "Type" }, typeName(change.type)),
                        beforeCell(change), afterCell(change)));
  }
  $("diff").hidden = false;
  $("results").hidden = true;
  updateApply();
  refreshLock();
  window.scrollTo(0, 0);
  $("diff-title").focus();
}

function closeDiff() {
  state.plan = null;
  $("diff").hidden = true;
  refreshLock();
}

// Review checks the edits itself, with the editors locked, so that only values the server checked
// for what the fields hold are planned.
async function review() {
  state.busy = true;
  refreshLock();
  setStatus("");
  clearTimeout(checks.timer);
  checks.timer = null;
  try {
    await checkEdits();
    const settings = [];
    const problems = [];
    for (const editor of pendingEdits()) {
      const checked = currentCheck(editor);
      if (checked === null) {
        problems.push(editor.setting.key + ": not checked by the server");
      } else if (checked.problem !== null) {
        problems.push(editor.setting.key + ": " + checked.problem.message);
      } else {
        settings.push({ key: editor.setting.key, type: editor.setting.type, value: checked.value });
      }
    }
    if (problems.length > 0) {
      setStatus("Nothing was changed: " + problems.join(" · "), "bad");
      return;
    }
    const plan = await request("/api/plan", { printer: state.printer, settings });
    const shown = new Map(state.settings.map((setting) => [setting.key, basisOf(setting)]));
    const changes = plan.changes.map((change) => {
      const before = shown.get(change.key) ?? null;
      return { key: change.key, type: change.type, before, after: change.after, now: change.before,
               meanwhile: !sameValue(before, change.before), overwrite: false };
    });
    const already = plan.unchanged.length;
    const meanwhile = changes.filter((change) => change.meanwhile).length;
    state.busy = false;
    if (changes.length === 0) {
      // Nothing to write: the rows show what the printer holds, and the edits go.
      await showAlreadyHeld(plan.unchanged.map((setting) => setting.key));
      return;
    }
    markAlreadyHeld(plan.unchanged.map((setting) => setting.key));
    const notes = [];
    if (already > 0) {
      notes.push(plural(already, "of the edits already holds", "of the edits already hold") + " on the printer.");
    }
    if (meanwhile > 0) {
      notes.push(plural(meanwhile, "setting was", "settings were") + " changed on the printer after the page read " +
                 (meanwhile === 1 ? "it" : "them") + ": Apply leaves " + (meanwhile === 1 ? "it" : "them") +
                 " alone unless you choose to write yours over the change.");
    }
    state.busy = false;
    setStatus("");
    showDiff(changes, "Changes to write to " + plan.printer, notes.join(" "));
  } catch (failure) {
    showFailure(failure);
  } finally {
    state.busy = false;
    refreshLock();
  }
}

const OUTCOMES = {
  "written": "written",
  "failed": "did not take",
  "not tried": "not tried",
  "changed meanwhile": "changed meanwhile: not written",
  "unchanged": "already so",
};

function outcomeText(result) {
  let outcome = OUTCOMES[result.outcome] || result.outcome;
  if (result.putBack) {
    outcome = result.outcome === "written" ? "written, then put back" : outcome + "; put back";
  }
  if (result.failure) {
    outcome += ": " + result.failure;
  }
  if (result.notPutBack) {
    outcome += "; " + result.notPutBack;
  }
  return outcome;
}

// The edits to carry over into the editors that the printer's new values bring: all but those
// the answer says the printer now holds.
function unwrittenAfter(answer) {
  const results = new Map(answer.results.map((result) => [result.key, result]));
  const kept = new Map();
  for (const editor of unwrittenEdits()) {
    const result = results.get(editor.setting.key);
    const mine = currentCheck(editor)?.value;
    const holds = result !== undefined && !result.putBack && (result.outcome === "written" || result.outcome === "unchanged");
    if (holds && sameValue(mine, result.wanted)) {
      continue;
    }
    kept.set(editor.setting.key, { saved: editor.save(), basis: basisOf(editor.setting), held: editor.held, result });
  }
  return kept;
}

async function apply() {
  const changes = chosenChanges();
  const leftAlone = state.plan.filter((change) => !changes.includes(change));
  state.busy = true;
  updateApply();
  refreshLock();
  setStatus("Writing…");
  try {
    const answer = await request("/api/apply", {
      printer: state.printer,
      settings: changes.map((change) => ({ key: change.key, type: change.type, value: change.after })),
      // A whole printer's export restores its library values as `korvane import` does.
      ...(changes.some((change) => change.all) ? { all: true } : {}),
      // A change written over on purpose is checked against the value that the diff showed as now.
      before: changes.map((change) => change.meanwhile ? change.now : change.before),
      message: $("note").value,
    });
    $("note").value = "";
    const kept = unwrittenAfter(answer);
    state.plan = null;
    $("diff").hidden = true;
    showResults(answer, leftAlone);
    await loadSettings(kept);
  } catch (failure) {
    showFailure(failure);
  } finally {
    state.busy = false;
    if (state.plan !== null) {
      updateApply();
    }
    refreshLock();
  }
}

const ALREADY_HELD = "The printer already holds this value.";

function markAlreadyHeld(keys) {
  for (const key of keys) {
    const editor = state.editors.get(key);
    if (editor) {
      editor.row.classList.add("already");
      editor.note.textContent = ALREADY_HELD;
    }
  }
}

// The printer holds every edit already (someone wrote the same values): the page reads it again,
// keeping any other edit, marks those rows and says so.
async function showAlreadyHeld(keys) {
  const held = new Set(keys);
  const kept = new Map();
  for (const editor of unwrittenEdits()) {
    if (!held.has(editor.setting.key)) {
      kept.set(editor.setting.key, { saved: editor.save(), basis: basisOf(editor.setting), held: editor.held });
    }
  }
  await loadSettings(kept);
  markAlreadyHeld(keys);
  setStatus(keys.length === 1 ? "The printer already holds this value: nothing to write."
    : "The printer already holds these " + keys.length + " values: nothing to write.");
  state.editors.get(keys[0])?.fields()[0]?.focus();
}

// `leftAlone`: the changes of the diff that changed meanwhile and were not chosen, so not sent.
function showResults(answer, leftAlone) {
  const rows = $("results-rows");
  rows.replaceChildren();
  let written = 0;
  for (const result of answer.results) {
    let value = display(result.type, result.wanted);
    let kind = result.outcome.replace(" ", "");
    if (result.outcome === "written") {
      written += result.putBack ? 0 : 1;
    }
    if (result.putBack) {
      value = display(result.type, result.before);
      kind = "putback";
    }
    if (result.notPutBack) {
      kind = "notputback";
    }
    if (result.outcome === "changed meanwhile") {
      value = "now " + display(result.type, result.now);
    }
    rows.append(element("tr", { "data-key": result.key }, element("th", { class: "key", scope: "row" }, result.key),
                        element("td", { class: "outcome-" + kind, "data-label": "Outcome" }, outcomeText(result)),
                        element("td", { class: "value", "data-label": "Value" }, shortened(value))));
  }
  for (const change of leftAlone) {
    rows.append(element("tr", { "data-key": change.key }, element("th", { class: "key", scope: "row" }, change.key),
                        element("td", { class: "outcome-changedmeanwhile", "data-label": "Outcome" }, "changed meanwhile: left alone"),
                        element("td", { class: "value", "data-label": "Value" }, shortened("now " + display(change.type, change.now)))));
  }
  const note = answer.ok
    ? plural(written, "setting", "settings") + " written and read back from the printer."
    : answer.stoppedAt
      ? "Stopped at " + answer.stoppedAt + ": " + answer.putBack + " put back, " + answer.notTried + " not tried. What was not written stays in its editor."
      : "Some settings changed meanwhile and were not written; the page shows their new values and keeps yours in their editors.";
  const alone = leftAlone.length === 0 ? ""
    : " " + plural(leftAlone.length, "setting that changed meanwhile was", "settings that changed meanwhile were") +
      " left alone; your " + (leftAlone.length === 1 ? "value is" : "values are") + " kept in " +
      (leftAlone.length === 1 ? "its editor." : "their editors.");
  $("results-title").textContent = "Result on " + answer.printer;
  $("results-note").textContent = note + alone;
  $("results").hidden = false;
  window.scrollTo(0, 0);
  $("results-title").focus();
  const status = !answer.ok ? "Not everything was written."
    : leftAlone.length === 0 ? "Written." : "Written, but for " + plural(leftAlone.length, "setting", "settings") + " that changed meanwhile.";
  setStatus(status, !answer.ok ? "bad" : leftAlone.length === 0 ? "good" : "partial");
}

async function importFile(file) {
  const text = await file.text();
  state.busy = true;
  refreshLock();
  try {
    const plan = await request("/api/plan", { printer: state.printer, file: text, name: file.name });
    const changes = plan.changes.map((change) => ({ key: change.key, type: change.type, before: change.before,
                                                    after: change.after, now: change.before, meanwhile: false, overwrite: false,
                                                    all: plan.all === true, settings: change.settings }));
    state.busy = false;
    setStatus("");
    showDiff(changes, "Import " + file.name + " to " + plan.printer,
             plural(plan.unchanged.length, "setting of the file already holds.", "settings of the file already hold."));
  } catch (failure) {
    showFailure(failure);
  } finally {
    state.busy = false;
    refreshLock();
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

// Another printer, or leaving the page, asks first when edits would be lost.
function onPrinterChosen(event) {
  const name = event.target.value;
  const unwritten = unwrittenEdits().length;
  if (unwritten > 0 && !window.confirm("Switch to " + name + "? " + plural(unwritten, "edit", "edits") + " on " +
                                       state.printer + " " + (unwritten === 1 ? "has" : "have") + " not been written and would be lost.")) {
    event.target.value = state.printer ?? "";
    return;
  }
  choosePrinter(name);
}

function onLeave(event) {
  if (unwrittenEdits().length > 0 || state.plan !== null) {
    event.preventDefault();
    event.returnValue = "";
  }
}

async function start() {
  $("filter").addEventListener("input", applyFilter);
  $("review").addEventListener("click", review);
  $("apply").addEventListener("click", apply);
  $("cancel").addEventListener("click", () => { closeDiff(); setStatus(""); });
  $("results-close").addEventListener("click", () => { $("results").hidden = true; });
  $("import-button").addEventListener("click", () => $("import").click());
  $("import").addEventListener("change", (event) => {
    const file = event.target.files[0];
    event.target.value = "";
    if (file && state.plan === null && !state.busy) {
      importFile(file);
    }
  });
  $("printer").addEventListener("change", onPrinterChosen);
  $("export").addEventListener("click", exportFile);
  window.addEventListener("beforeunload", onLeave);
  window.addEventListener("hashchange", onAddressChanged);
  document.querySelector(".skip").addEventListener("click", goToChanges);
  document.addEventListener("keydown", onShortcut);
  try {
    await openSession();
    await loadPrinters();
  } catch (failure) {
    showFailure(failure);
  }
}

async function loadPrinters() {
  if (Object.keys(TYPES).length === 0) {
    for (const type of (await request("/api/types")).types) {
      TYPES[type.type] = type;
    }
  }
  const answer = await request("/api/printers");
  const select = $("printer");
  select.replaceChildren();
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
}

// A new address pasted into this tab changes only its fragment: its token opens a new session,
// and every edit stays where it is.
async function onAddressChanged() {
  if (tokenOfAddress() === null) {
    return;
  }
  try {
    await openSession();
    if (state.printer === null) {
      await loadPrinters();
    }
    setStatus("This tab has a new session; your edits are kept.");
  } catch (failure) {
    showFailure(failure);
  }
}

// The skip link and Alt+R go to the changes from anywhere on the page: to Apply while the diff is
// shown, else to Review; with nothing to review, the status line says so.
function goToChanges(event) {
  event.preventDefault();
  if (!$("diff").hidden) {
    $("apply").disabled ? $("diff-title").focus() : $("apply").focus();
  } else if (!$("review").disabled) {
    $("review").focus();
  } else {
    setStatus(pendingEdits().length === 0 ? "No edits to review yet." : "Review waits until the request under way is answered.");
  }
}

function onShortcut(event) {
  if (event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey && event.key.toLowerCase() === "r") {
    goToChanges(event);
  }
}

start();
