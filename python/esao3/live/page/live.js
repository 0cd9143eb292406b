// The class's page: sets up runs, draws them as they grow, and asks the
// server for calculated columns, fits and light-gate tables.
"use strict";

// The page's words, in English; words.js, which the server writes from the
// catalog in the browser's language, gives their translations.
const _ = (text) => TRANSLATIONS[text] || text;
// A word whose translation depends on where it is shown.
const C_ = (context, text) => TRANSLATIONS[`${context}\u0004${text}`] || text;
const LANGUAGE = document.documentElement.lang === "en" ? "en" : "fr";
const T = {
  title: _("ESAO3 live"), setup: _("Recording"), channels: _("Channels"), analog: _("Analog inputs"),
  volts: _("in volts"), counts: _("in counts"), digital: _("Digital inputs"), timing: _("Rate and length"),
  rate: _("Rate (Hz)"), period: _("Period"), duration: _("Duration"), samples: _("Samples"),
  until_stop: _("Until stopped"), trigger: _("Trigger"), condition: _("Condition"), pretrigger: _("Rows before"),
  outputs: _("Outputs while recording"), drive: _("Analog output"), drive_digital: _("Digital output"),
  leave: _("At the end"), keep: _("keep"), off: _("switch off"),
  drive_table: _("Analog output table (time_s,volts)"), edges: _("Light gates"), edge_mode: _("edge mode"),
  edge: _("Edges"), both: C_("edges", "both"), rising: C_("edges", "rising"), falling: C_("edges", "falling"),
  debounce: _("Debounce"), events: _("Edges to record"), quiet: _("Stop after a silence of"), start: _("Start"),
  stop: _("Stop"), rows: _("rows:"), x_axis: _("X axis"), runs: _("Runs"), calculated: _("Calculated columns"),
  name: _("Name"), unit: _("Unit"), formula: _("Formula"), add: _("Add"), models: _("Models"), y_axis: _("Y axis"),
  model: _("Model"), from: _("from"), to: _("to"), fit: _("Fit"), gates: _("Light-gate timing"), mode: _("Mode"),
  mode_gate: _("one gate (flag width)"), mode_two_gates: _("two gates (distance)"), mode_pulse: _("pulses"),
  mode_pendulum: _("pendulum"), gate_input: _("Input"), first: _("First"), second: _("Second"),
  length: _("Width or distance (m)"), table: _("Table"), overlay: _("overlay"), delete: _("delete"), csv: _("CSV"),
  spreadsheet: _("spreadsheet CSV"), recording: _("recording"), stopping: _("stopping…"), finished: _("finished"),
  failed: _("failed"), waiting: _("waiting:"), trigger_at: _("at"), trigger_now: _("now"),
  trigger_rising: C_("trigger", "rising"), trigger_falling: C_("trigger", "falling"), trigger_change: _("changing"),
  parameter: _("Parameter"), value: _("Value"), uncertainty: _("Uncertainty"), residuals: _("residuals"),
  run: _("run"),
  // The recorder takes the French words of a wave or a trigger as their English ones.
  trigger_example: _("ea0:rising:0.5V"), drive_example: _("step 0 5 at 1s"),
  drive_digital_example: _("2 square period 4s"), length_example: _("0.02"),
  // Each text on one line: xgettext does not join the pieces of a sum of strings.
  trigger_help: _("eaN:rising:LEVEL or eaN:falling:LEVEL (counts, or volts with V), ebN:change, ebN:rising or ebN:falling"),
  drive_help: _("constant V, step V0 V1 at T, ramp V0 V1 over T, square low V0 high V1 period T, sine amplitude A offset O period T (T with s, ms or us)"),
  drive_digital_help: _("N square period T or N step at T, N from 0 to 3"),
};
const $ = (selector) => document.querySelector(selector);

// id -> {summary, names, units, values (one array per column), received (per row)}
const runs = new Map();
const RECORDING = ["recording", "stopping"];
const overlaid = new Set();
let current = null;
let graph = null;
let residualGraph = null;
let fitted = null;          // {run, x, y, curve, residuals}
let redrawPending = false;
// For the benchmark: per frame while recording, the milliseconds from the
// newest row's arrival at the server to its drawing, and each redraw's own.
const stats = { latencies: [], redraws: [] };

async function api(method, path, body) {
  const response = await fetch(path, {
    method, headers: body === undefined ? {} : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  const answer = text ? JSON.parse(text) : null;
  if (!response.ok) throw Object.assign(new Error(answer ? answer.error : response.statusText), { answer });
  return answer;
}

function numeric(run, index) {
  return run.values[index].length === 0 || run.values[index].some((v) => typeof v === "number");
}

function fieldValue(name, text) {
  if (name === "time_utc") return Date.parse(text) / 1000;
  if (name === "input") return text;
  return Number(text);
}

function addRow(run, line) {
  const fields = line.split(",");
  fields.forEach((text, i) => run.values[i].push(fieldValue(run.names[i], text)));
}

function seriesOf(run) {
  return run.names.map((name, i) => i).filter((i) => i !== xIndex(run) && numeric(run, i) && run.names[i] !== "state");
}

function xIndex(run) {
  const chosen = run.names.indexOf($("#x-column").value);
  return chosen >= 0 ? chosen : 0;
}

// The rows dygraphs draws: x, then each shown series of the current run and
// of the runs overlaid on it, null where a run has no point at that x.
function plotData() {
  const shown = [current, ...[...overlaid].filter((id) => id !== current)].map((id) => runs.get(id)).filter(Boolean);
  const labels = ["x"];
  const columns = [];
  for (const run of shown) {
    const x = run.values[xIndex(run)];
    const unchecked = new Set([...document.querySelectorAll("#y-columns input:not(:checked)")].map((box) => box.value));
    for (const i of seriesOf(run)) {
      if (unchecked.has(run.names[i])) continue;
      labels.push(shown.length > 1 ? `${run.summary.name}: ${run.names[i]}` : run.names[i]);
      columns.push({ x, y: run.values[i] });
    }
    if (run.names.includes("input")) addEdgeSeries(run, labels, columns);
  }
  if (fitted && shown[0] && fitted.run === shown[0].summary.id) {
    labels.push(T.model);
    columns.push({ x: fitted.x, y: fitted.curve });
  }
  if (columns.length === 1 && labels.length === 2) {
    const { x, y } = columns[0];
    const rows = x.map((value, i) => [value, y[i]]);
    return { labels, rows: xIndex(shown[0]) === 0 ? rows : rows.sort((a, b) => a[0] - b[0]) };
  }
  const rows = [];
  columns.forEach(({ x, y }, c) => x.forEach((value, i) => {
    const row = new Array(columns.length + 1).fill(null);
    row[0] = value;
    row[c + 1] = y[i];
    rows.push(row);
  }));
  rows.sort((a, b) => a[0] - b[0]);
  return { labels, rows };
}

// An edge-mode run: each input's state against time, as steps.
function addEdgeSeries(run, labels, columns) {
  const inputs = run.values[run.names.indexOf("input")];
  const states = run.values[run.names.indexOf("state")];
  const times = run.values[0];
  for (const name of [...new Set(inputs)].sort()) {
    const chosen = inputs.map((input, i) => input === name ? i : -1).filter((i) => i >= 0);
    labels.push(name);
    columns.push({ x: chosen.map((i) => times[i]), y: chosen.map((i) => states[i]) });
  }
}

function redraw() {
  redrawPending = false;
  const started = performance.now();
  const run = runs.get(current);
  if (!run) return;
  $("#run-name").textContent = run.summary.name;
  $("#rows").textContent = run.values[0].length;
  const state = run.summary.state;
  $("#state").textContent = T[state] || state;
  // The server's own word on a run it ended (at its bound of rows) after the recorder's.
  const report = [run.summary.report.trim(), run.summary.message].filter(Boolean).join("\n");
  const waiting = state === "recording" && run.values[0].length === 0 && run.summary.waiting;
  $("#report").textContent = waiting ? waitingText(waiting) : report;
  $("#latest").replaceChildren(...run.names.map((name, i) => {
    const span = document.createElement("span");
    const last = run.values[i][run.values[i].length - 1];
    span.textContent = `${name} = ${last === undefined ? "—" : last}`;
    return span;
  }));
  const { labels, rows } = plotData();
  if (rows.length === 0 || labels.length < 2) return;
  // dygraphs writes the axes' labels and the legend as markup: names and units go as text.
  const options = {
    file: rows, labels, connectSeparatedPoints: true, xlabel: escapeMarkup(withUnit(run, xIndex(run))),
    legend: "always", legendFormatter: legend,
    ylabel: escapeMarkup([...new Set(seriesOf(run).map((i) => run.units[i]).filter(Boolean))].join(", ")),
    drawPoints: xIndex(run) !== 0, stepPlot: run.names.includes("input"),
    series: { [T.model]: { strokeWidth: 2, color: "#d00" } },
  };
  if (graph === null) {
    graph = new Dygraph($("#graph"), rows, { ...options, zoomCallback: zoomed });
  } else {
    graph.updateOptions(options);
  }
  const newest = run.received.length ? run.received[run.received.length - 1] : null;
  if (newest !== null && run.summary.state === "recording") {
    stats.latencies.push(Date.now() - newest * 1000);
    stats.redraws.push(performance.now() - started);
  }
}

// The legend as dygraphs' own, each series' label written as text.
function legend(data) {
  const shown = data.series.filter((series) => series.isVisible && (data.x === undefined || series.yHTML !== undefined));
  const entries = shown.map((series) => data.x === undefined
    ? `<span style="font-weight: bold; color: ${series.color};">${series.dashHTML} ${escapeMarkup(series.label)}</span>`
    : `<span><b><span style="color: ${series.color};">${escapeMarkup(series.label)}</span></b>:&#160;${series.yHTML}</span>`);
  return data.x === undefined ? entries.join(" ") : `${data.xHTML}: ${entries.join(" ")}`;
}

function localNumber(value) {
  return value.toLocaleString(LANGUAGE, { maximumFractionDigits: 5 });
}

// The recorder's "ea0:rising:0.5V" and {"ea0_V": 0.42} as
// "en attente : ea0 montant à 0,5 V — maintenant 0,42 V".
function waitingText({ condition, values }) {
  const [input, kind, level] = condition.split(":");
  const at = level === undefined ? ""
    : ` ${T.trigger_at} ${localNumber(parseFloat(level.replace(",", ".")))}${level.endsWith("V") ? " V" : ""}`;
  const now = Object.entries(values)
    .map(([name, value]) => `${localNumber(value)}${name.endsWith("_V") ? " V" : ""}`).join(", ");
  return `${T.waiting} ${input} ${T[`trigger_${kind}`] || kind}${at} — ${T.trigger_now} ${now}`;
}

function withUnit(run, index) {
  return run.units[index] ? `${run.names[index]} (${run.units[index]})` : run.names[index];
}

function scheduleRedraw() {
  if (!redrawPending) {
    redrawPending = true;
    requestAnimationFrame(redraw);
  }
}

function zoomed(minX, maxX) {
  const form = $("#fit-form");
  form.elements.from.value = +minX.toPrecision(6);
  form.elements.to.value = +maxX.toPrecision(6);
}

function emptyRun(summary, names) {
  return { summary, names, units: summary.columns.map((c) => c.unit), values: names.map(() => []), received: [] };
}

async function loadRun(id) {
  const [summary, data] = await Promise.all([api("GET", `/api/runs/${id}`), api("GET", `/api/runs/${id}/data`)]);
  const run = emptyRun(summary, data.columns.map((c) => c.name));
  run.values = data.values.map((column, i) => run.names[i] === "time_utc"
    ? column.map((text) => Date.parse(text) / 1000) : column);
  runs.set(id, run);
  return run;
}

function follow(id) {
  const source = new EventSource(`/api/runs/${id}/stream`);
  source.addEventListener("header", (event) => {
    // Sent again when the stream reconnects, before the rows that follow the last one had.
    const existing = runs.get(id);
    if (existing.values[0] && existing.values[0].length > 0) return;
    runs.set(id, emptyRun(existing.summary, JSON.parse(event.data)));
    chooseRun(id);
  });
  source.addEventListener("row", (event) => {
    const run = runs.get(id);
    const { row, received } = JSON.parse(event.data);
    addRow(run, row);
    run.received.push(received);
    if (id === current || overlaid.has(id)) scheduleRedraw();
  });
  source.addEventListener("report", (event) => {
    runs.get(id).summary.report = JSON.parse(event.data);
    scheduleRedraw();
  });
  source.addEventListener("waiting", (event) => {
    runs.get(id).summary.waiting = JSON.parse(event.data);
    scheduleRedraw();
  });
  source.addEventListener("end", async () => {
    source.close();
    await loadRun(id);
    if (id === current) $("#stop").disabled = true;
    showWhetherRecording();
    listRuns();
    scheduleRedraw();
  });
}

function chooseRun(id) {
  current = id;
  fitted = null;
  const run = runs.get(id);
  const select = $("#x-column");
  const previous = select.value;
  const numbers = run.names.filter((name, i) => numeric(run, i) && name !== "input");
  select.replaceChildren(...numbers.map((name) => new Option(name, name)));
  select.value = numbers.includes(previous) ? previous : numbers[0];
  $("#y-columns").replaceChildren(...numbers.map((name) => {
    const label = document.createElement("label");
    const box = Object.assign(document.createElement("input"), { type: "checkbox", value: name, checked: true });
    box.addEventListener("change", scheduleRedraw);
    label.append(box, ` ${name}`);
    return label;
  }));
  const y = $("#fit-form").elements.y;
  y.replaceChildren(...numbers.slice(1).map((name) => new Option(name, name)));
  $("#stop").disabled = !RECORDING.includes(run.summary.state);
  showWhetherRecording();
  $("#residuals").replaceChildren();
  residualGraph = null;
  if (graph) { graph.destroy(); graph = null; }
  listRuns();
  scheduleRedraw();
}

// The card records one run at a time: Démarrer waits for the end of the one recording.
function showWhetherRecording() {
  $("#start").disabled = [...runs.values()].some((run) => RECORDING.includes(run.summary.state));
}

function listRuns() {
  $("#run-list").replaceChildren(...[...runs.values()].map((run) => {
    const id = run.summary.id;
    const item = document.createElement("li");
    item.className = id === current ? "current" : "";
    const name = Object.assign(document.createElement("input"), { type: "text", value: run.summary.name });
    name.addEventListener("focus", () => { if (current !== id) chooseRun(id); });
    name.addEventListener("change", async () => {
      run.summary = await api("PATCH", `/api/runs/${id}`, { name: name.value });
      scheduleRedraw();
    });
    const overlay = Object.assign(document.createElement("input"), { type: "checkbox", checked: overlaid.has(id) });
    overlay.addEventListener("change", () => {
      if (overlay.checked) overlaid.add(id); else overlaid.delete(id);
      if (graph) { graph.destroy(); graph = null; }
      scheduleRedraw();
    });
    const remove = Object.assign(document.createElement("button"), { type: "button", textContent: T.delete });
    remove.addEventListener("click", async () => {
      await api("DELETE", `/api/runs/${id}`);
      runs.delete(id);
      overlaid.delete(id);
      showWhetherRecording();
      if (current === id) {
        current = null;
        if (graph) { graph.destroy(); graph = null; }
        const next = [...runs.keys()].pop();
        if (next !== undefined) chooseRun(next);
      }
      listRuns();
    });
    const plain = Object.assign(document.createElement("a"), { href: `/api/runs/${id}/csv`, textContent: T.csv, download: "" });
    const sheet = Object.assign(document.createElement("a"),
      { href: `/api/runs/${id}/csv?form=spreadsheet`, textContent: T.spreadsheet, download: "" });
    const label = document.createElement("label");
    label.append(overlay, ` ${T.overlay}`);
    item.append(name, ` ${T[run.summary.state] || run.summary.state} `, label, remove, plain, sheet);
    return item;
  }));
}

function options(form) {
  const e = form.elements;
  const chosen = { volts: e.volts.value === "true" };
  const text = (name) => e[name].value.trim();
  for (const name of ["analog", "digital", "trigger", "drive", "drive_digital", "leave", "debounce", "quiet"]) {
    if (text(name)) chosen[name] = text(name);
  }
  // Numbers as typed (2,5 too): the recorder reads them, and refuses what it cannot.
  for (const name of ["pretrigger", "events"]) if (text(name)) chosen[name] = text(name);
  if (e.drive_table.value.trim()) chosen.drive_table = e.drive_table.value.trim() + "\n";
  if (e.edges.checked) {
    chosen.edges = true;
    if (e.edge.value !== "both") chosen.edge = e.edge.value;
    delete chosen.analog;
    delete chosen.volts;
  } else {
    chosen[e.pace.value] = text("pace_value");
    const end = text("end_value");
    if (e.end.value === "duration") chosen.duration = end;
    if (e.end.value === "samples") chosen.samples = end;
  }
  return chosen;
}

// The form's field of each option that is not a field of its own name.
const OPTION_FIELDS = {
  rate: "pace_value", period: "pace_value", duration: "end_value", samples: "end_value", range: "from",
  width: "length", distance: "length",
};

// A refusal beside the field it concerns, else in the form's message.
function showRefusal(form, error, message) {
  const field = error.answer && error.answer.field && form.elements.namedItem(OPTION_FIELDS[error.answer.field] || error.answer.field);
  if (!field || !field.closest("label")) {
    message.textContent = error.message;
    return;
  }
  const note = Object.assign(document.createElement("span"), { className: "refusal", textContent: error.message });
  note.setAttribute("role", "alert");
  note.dataset.field = field.name;
  field.setAttribute("aria-invalid", "true");
  field.closest("label").after(note);
}

function clearRefusals(form, message) {
  message.textContent = "";
  form.querySelectorAll(".refusal").forEach((note) => note.remove());
  form.querySelectorAll("[aria-invalid]").forEach((field) => field.removeAttribute("aria-invalid"));
}

async function start(event) {
  event.preventDefault();
  clearRefusals(event.target, $("#message"));
  try {
    const { id } = await api("POST", "/api/runs", options(event.target));
    const summary = await api("GET", `/api/runs/${id}`);
    runs.set(id, emptyRun(summary, summary.columns.map((c) => c.name)));
    chooseRun(id);
    follow(id);
  } catch (error) {
    showRefusal(event.target, error, $("#message"));
  }
}

async function addColumn(event) {
  event.preventDefault();
  clearRefusals(event.target, $("#column-error"));
  const e = event.target.elements;
  try {
    await api("POST", `/api/runs/${current}/columns`, { name: e.name.value.trim(), unit: e.unit.value.trim(), formula: e.formula.value });
    await loadRun(current);
    chooseRun(current);
  } catch (error) {
    showRefusal(event.target, error, $("#column-error"));
  }
}

async function fitModel(event) {
  event.preventDefault();
  clearRefusals(event.target, $("#fit-error"));
  const e = event.target.elements;
  const run = runs.get(current);
  const request = { run: current, x: run.names[xIndex(run)], y: e.y.value, model: e.model.value };
  if (e.from.value.trim() && e.to.value.trim()) {
    request.range = [Number(e.from.value.replace(",", ".")), Number(e.to.value.replace(",", "."))];
  }
  try {
    const answer = await api("POST", "/api/fit", request);
    fitted = { run: current, ...answer };
    showFit(answer);
    if (graph) { graph.destroy(); graph = null; }
    redraw();
  } catch (error) {
    showRefusal(event.target, error, $("#fit-error"));
  }
}

// A table row of texts, in cells of the tag.
function tableRow(tag, texts) {
  const row = document.createElement("tr");
  row.append(...texts.map((text) => Object.assign(document.createElement(tag), { textContent: text })));
  return row;
}

function showFit(answer) {
  const rows = Object.entries(answer.parameters).map(([name, p]) =>
    tableRow("td", [name, p.value === null ? "—" : p.value.toPrecision(6), `± ${p.uncertainty === null ? "—" : p.uncertainty.toPrecision(2)}`]));
  rows.push(tableRow("td", ["R²", answer.r2 === null ? "—" : answer.r2.toFixed(6), ""]));
  rows.push(tableRow("td", ["RMS", answer.rms.toPrecision(3), ""]));
  $("#fit-result").replaceChildren(tableRow("th", [T.parameter, T.value, T.uncertainty]), ...rows);
  $("#fit-result").dataset.model = answer.model;
  const points = answer.x.map((x, i) => [x, answer.residuals[i]]);
  $("#residuals").replaceChildren();
  residualGraph = new Dygraph($("#residuals"), points, { labels: ["x", T.residuals], drawPoints: true, strokeWidth: 0, legend: "always" });
}

async function lightGates(event) {
  event.preventDefault();
  clearRefusals(event.target, $("#gates-error"));
  const e = event.target.elements;
  const query = new URLSearchParams({ mode: e.mode.value });
  for (const name of e.mode.value === "two_gates" ? ["first", "second"] : ["input"]) {
    if (e[name].value.trim()) query.set(name, e[name].value.trim());
  }
  // namedItem: the form's elements.length is their count, not the field.
  const length = e.namedItem("length").value.trim();
  if (length) query.set(e.mode.value === "two_gates" ? "distance" : "width", length.replace(",", "."));
  try {
    const table = await api("GET", `/api/runs/${current}/gates?${query}`);
    $("#gates-table").replaceChildren(tableRow("th", table.columns),
      ...table.rows.map((row) => tableRow("td", row.map((v) => v === null ? "—" : v.toPrecision(6)))));
  } catch (error) {
    showRefusal(event.target, error, $("#gates-error"));
  }
}

// The view as SVG: the visible part of each curve, with axes and a legend.
function viewSvg() {
  const width = 900, height = 500, left = 70, right = 20, top = 20, bottom = 50;
  const [x0, x1] = graph.xAxisRange();
  const [y0, y1] = graph.yAxisRange();
  const px = (x) => left + (x - x0) / (x1 - x0) * (width - left - right);
  const py = (y) => height - bottom - (y - y0) / (y1 - y0) * (height - top - bottom);
  const labels = graph.getLabels();
  const colors = graph.getColors();
  const parts = [`<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" font-family="sans-serif" font-size="12">`,
    `<rect width="${width}" height="${height}" fill="white"/>`];
  const ticks = (low, high) => {
    const step = Math.pow(10, Math.floor(Math.log10((high - low) / 5 || 1)));
    const size = [1, 2, 5, 10].map((m) => m * step).find((s) => (high - low) / s <= 8);
    const values = [];
    for (let v = Math.ceil(low / size) * size; v <= high; v += size) values.push(+v.toPrecision(10));
    return values;
  };
  for (const x of ticks(x0, x1)) parts.push(`<line x1="${px(x)}" x2="${px(x)}" y1="${top}" y2="${height - bottom}" stroke="#ddd"/><text x="${px(x)}" y="${height - bottom + 16}" text-anchor="middle">${x}</text>`);
  for (const y of ticks(y0, y1)) parts.push(`<line x1="${left}" x2="${width - right}" y1="${py(y)}" y2="${py(y)}" stroke="#ddd"/><text x="${left - 6}" y="${py(y) + 4}" text-anchor="end">${y}</text>`);
  parts.push(`<rect x="${left}" y="${top}" width="${width - left - right}" height="${height - top - bottom}" fill="none" stroke="#333"/>`);
  const run = runs.get(current);
  parts.push(`<text x="${(left + width - right) / 2}" y="${height - 12}" text-anchor="middle">${escapeMarkup(withUnit(run, xIndex(run)))}</text>`);
  for (let s = 1; s < labels.length; s++) {
    const points = [];
    for (let r = 0; r < graph.numRows(); r++) {
      const x = graph.getValue(r, 0), y = graph.getValue(r, s);
      if (y === null || Number.isNaN(y) || x < x0 || x > x1) continue;
      points.push(`${px(x).toFixed(1)},${py(Math.min(Math.max(y, y0), y1)).toFixed(1)}`);
    }
    parts.push(`<polyline fill="none" stroke="${colors[s - 1]}" stroke-width="1.5" points="${points.join(" ")}"/>`);
    parts.push(`<text x="${left + 10}" y="${top + 16 * s}" fill="${colors[s - 1]}">${escapeMarkup(labels[s])}</text>`);
  }
  parts.push("</svg>");
  return parts.join("\n");
}

// Text as HTML or SVG shows it, in an element or an attribute.
function escapeMarkup(text) {
  return String(text).replace(/[<>&"']/g, (c) => ({ "<": "&lt;", ">": "&gt;", "&": "&amp;", '"': "&quot;", "'": "&#39;" }[c]));
}

function download(blob, name) {
  const link = Object.assign(document.createElement("a"), { href: URL.createObjectURL(blob), download: name });
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

function exportSvg() {
  if (graph) download(new Blob([viewSvg()], { type: "image/svg+xml" }), `${runs.get(current).summary.name}.svg`);
}

function exportPng() {
  if (!graph) return;
  const image = new Image();
  image.onload = () => {
    const canvas = Object.assign(document.createElement("canvas"), { width: image.width, height: image.height });
    canvas.getContext("2d").drawImage(image, 0, 0);
    canvas.toBlob((blob) => download(blob, `${runs.get(current).summary.name}.png`));
  };
  image.src = URL.createObjectURL(new Blob([viewSvg()], { type: "image/svg+xml" }));
}

async function stop() {
  if (current !== null) runs.get(current).summary = await api("POST", `/api/runs/${current}/stop`);
  scheduleRedraw();
}

async function startPage() {
  document.documentElement.lang = LANGUAGE;
  for (const element of document.querySelectorAll("[data-t]")) element.textContent = T[element.dataset.t];
  for (const field of document.querySelectorAll("[data-placeholder]")) field.placeholder = T[field.dataset.placeholder];
  for (const field of document.querySelectorAll("[data-help]")) field.title = T[field.dataset.help];
  document.title = T.title;
  $("#run-form").addEventListener("submit", start);
  $("#stop").addEventListener("click", stop);
  $("#column-form").addEventListener("submit", addColumn);
  $("#fit-form").addEventListener("submit", fitModel);
  $("#gates-form").addEventListener("submit", lightGates);
  $("#x-column").addEventListener("change", () => { fitted = null; if (graph) { graph.destroy(); graph = null; } scheduleRedraw(); });
  $("#export-svg").addEventListener("click", exportSvg);
  $("#export-png").addEventListener("click", exportPng);
  for (const summary of await api("GET", "/api/runs")) {
    if (RECORDING.includes(summary.state)) {
      runs.set(summary.id, emptyRun(summary, summary.columns.map((c) => c.name)));
      follow(summary.id);
    } else {
      await loadRun(summary.id);
    }
    current = summary.id;
  }
  if (current !== null) chooseRun(current);
  showWhetherRecording();
}

window.esao3Live = { stats, graph: () => graph, svg: () => viewSvg(), runs };
startPage();
