// The History panel: the printer's changes from its journal, newest first, each one's settings
// before and after, and Undo, which shows what it would write and writes only when asked, as any
// change. It uses the page's own helpers (app.js): request, element, display, showResults.
"use strict";

const historyState = { changes: [], undo: null };

function historyStateText(change) {
  const undo = change.undo ? "undo of " + change.undo : "";
  const state = change.state === "done" ? "" : change.state;
  return [undo, state].filter((text) => text !== "").join(", ") || "done";
}

// A table of settings: the key, then one column for each [heading, value of the setting].
function historySettingsTable(settings, columns) {
  const rows = settings.map((setting) =>
    element("tr", {}, element("th", { class: "key", scope: "row" }, setting.key),
            ...columns.map(([heading, value]) =>
              element("td", { "data-label": heading }, shortened(display(setting.type, value(setting)))))));
  return element("table", {},
                 element("thead", {}, element("tr", {}, element("th", { scope: "col" }, "Setting"),
                                              ...columns.map(([heading]) => element("th", { scope: "col" }, heading)))),
                 element("tbody", {}, ...rows));
}

function renderHistory() {
  const rows = $("history-rows");
  rows.replaceChildren();
  for (const change of historyState.changes) {
    const show = element("button", { type: "button", "aria-expanded": "false" }, "Show");
    const undo = element("button", { type: "button" }, "Undo…");
    const details = element("tr", { hidden: "" }, element("td", { colspan: "6" }, historySettingsTable(change.settings, [["Before", (s) => s.before], ["After", (s) => s.after]])));
    show.addEventListener("click", () => {
      details.hidden = !details.hidden;
      show.setAttribute("aria-expanded", String(!details.hidden));
    });
    undo.addEventListener("click", () => reviewUndo(change));
    rows.append(element("tr", { "data-change": change.id },
                        element("th", { scope: "row" }, change.time.replace("T", " ").replace(/\.\d+Z$/, " UTC")),
                        element("td", { "data-label": "Who" }, change.who + " with " + change.program),
                        element("td", { "data-label": "Settings" }, String(change.settings.length)),
                        element("td", { "data-label": "State" }, historyStateText(change)),
                        element("td", { "data-label": "Note" }, change.message),
                        element("td", {}, show, " ", undo)),
                details);
  }
  $("history-note").textContent = historyState.changes.length === 0
    ? "The journal holds no change of this printer yet."
    : "The newest " + historyState.changes.length + " changes, newest first.";
}

async function loadHistory() {
  if (!state.printer) {
    return;
  }
  try {
    const answer = await request("/api/history?printer=" + encodeURIComponent(state.printer));
    historyState.changes = answer.changes;
    renderHistory();
  } catch (failure) {
    showFailure(failure);
  }
}

// What undoing `change` writes: each recorded setting back to its value before it, checked
// against the value the change wrote (one changed since is not written).
function reviewUndo(change) {
  const settings = change.settings.filter((setting) => setting.recorded && setting.before !== null);
  historyState.undo = { change, settings };
  $("undo-note").textContent = "Undo " + change.id + ": these settings go back to their values before it. " +
    "A setting changed again since is left alone.";
  $("undo-table").replaceChildren(historySettingsTable(settings, [["Now, as the change left it", (s) => s.after],
                                                                   ["Written back", (s) => s.before]]));
  $("undo").hidden = false;
  $("undo-title").focus();
}

async function applyUndo() {
  const { change, settings } = historyState.undo;
  $("undo").hidden = true;
  historyState.undo = null;
  try {
    const answer = await request("/api/apply", {
      printer: state.printer,
      settings: settings.map((setting) => ({ key: setting.key, type: setting.type, value: setting.before })),
      before: settings.map((setting) => setting.after),
      undo: change.id,
      message: $("undo-message").value,
    });
    $("undo-message").value = "";
    showResults(answer, []);
    await loadSettings();
    await loadHistory();
  } catch (failure) {
    showFailure(failure);
  }
}

function startHistory() {
  $("history-button").addEventListener("click", async () => {
    $("history").hidden = false;
    await loadHistory();
    $("history-title").focus();
  });
  $("history-close").addEventListener("click", () => { $("history").hidden = true; });
  $("undo-apply").addEventListener("click", applyUndo);
  $("undo-cancel").addEventListener("click", () => { $("undo").hidden = true; historyState.undo = null; });
}

document.addEventListener("DOMContentLoaded", startHistory);
