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
  mode_gate: _("one gate (flag width)"), mode_two_gates: _("two gates (distance, speeds, g)"), mode_pulse: _("pulses"),
  mode_pendulum: _("pendulum"), gate_input: _("Input"), first: _("First"), second: _("Second"),
  width: _("Flag width (m)"), distance: _("Distance between the gates (m)"), mean_period: _("Mean period"),
  deviation: _("Standard deviation"), table: _("Table"), overlay: _("overlay"), delete: _("delete"), csv: _("CSV"),
  spreadsheet: _("spreadsheet CSV"), recording: _("recording"), stopping: _("stopping…"), finished: _("finished"),
  failed: _("failed"), waiting: _("waiting:"), trigger_at: _("at"), trigger_now: _("now"),
  trigger_rising: C_("trigger", "rising"), trigger_falling: C_("trigger", "falling"), trigger_change: _("changing"),
  parameter: _("Parameter"), value: _("Value"), uncertainty: _("Uncertainty"), residuals: _("residuals"),
  run: _("run"), undetermined: _("undetermined"), fit_warnings: _("Beware:"), delete_ask: _("delete?"), yes: _("yes"),
  no: _("no"), projector: _("Projector"),
  // The recorder takes the French words of a wave or a trigger as their English ones.
  trigger_example: _("ea0:rising:0.5V"), drive_example: _("step 0 5 at 1s"),
  drive_digital_example: _("2 square period 4s"), width_example: _("0.05"),
  distance_example: _("0.5"),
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
// The curves unticked, each of one run: "3:ea0_V" (seriesKey).
const unticked = new Set();
let current = null;
let deleting = null;        // the run whose deletion waits for a yes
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

// The current run, then the runs overlaid on it.
function shownRuns() {
  return [current, ...[...overlaid].filter((id) => id !== current)].map((id) => runs.get(id)).filter(Boolean);
}

function seriesKey(run, name) {
  return `${run.summary.id}:${name}`;
}

function ticked(run, name) {
  return !unticked.has(seriesKey(run, name));
}

// A box for each curve of each run shown, so that an overlaid run's curves
// are ticked and unticked one by one.
function showSeriesChoices() {
  const shown = shownRuns();
  $("#y-columns").replaceChildren(...shown.map((run) => {
    const group = Object.assign(document.createElement("span"), { className: "series" });
    if (shown.length > 1) group.append(Object.assign(document.createElement("b"), { textContent: `${run.summary.name}:` }));
    for (const i of seriesOf(run).filter((i) => run.names[i] !== "input")) {
      const name = run.names[i];
      const label = document.createElement("label");
      const box = Object.assign(document.createElement("input"), { type: "checkbox", value: name, checked: ticked(run, name) });
      box.dataset.run = run.summary.id;
      box.addEventListener("change", () => {
        if (box.checked) unticked.delete(seriesKey(run, name)); else unticked.add(seriesKey(run, name));
        scheduleRedraw();
      });
      label.append(box, ` ${name}`);
      group.append(" ", label);
    }
    return group;
  }));
}

// The rows dygraphs draws: x, then each shown series of the current run and
// of the runs overlaid on it, null where a run has no point at that x.
function plotData() {
  const shown = shownRuns();
  const labels = ["x"];
  const columns = [];
  const decimals = new Map();
  for (const run of shown) {
    const x = run.values[xIndex(run)];
    for (const i of seriesOf(run)) {
      if (!ticked(run, run.names[i])) continue;
      labels.push(shown.length > 1 ? `${run.summary.name}: ${run.names[i]}` : run.names[i]);
      decimals.set(labels[labels.length - 1], columnDecimals(run, i));
      columns.push({ x, y: run.values[i] });
    }
    if (run.names.includes("input")) addEdgeSeries(run, labels, columns, decimals);
  }
  if (fitted && shown[0] && fitted.run === shown[0].summary.id) {
    labels.push(T.model);
    decimals.set(T.model, columnDecimals(shown[0], shown[0].names.indexOf(fitted.y)));
    columns.push({ x: fitted.x, y: fitted.curve });
  }
  if (columns.length === 1 && labels.length === 2) {
    const { x, y } = columns[0];
    const rows = x.map((value, i) => [value, y[i]]);
    return { labels, decimals, rows: xIndex(shown[0]) === 0 ? rows : rows.sort((a, b) => a[0] - b[0]) };
  }
  const rows = [];
  columns.forEach(({ x, y }, c) => x.forEach((value, i) => {
    const row = new Array(columns.length + 1).fill(null);
    row[0] = value;
    row[c + 1] = y[i];
    rows.push(row);
  }));
  rows.sort((a, b) => a[0] - b[0]);
  return { labels, decimals, rows };
}

// An edge-mode run: each input's state against time, as steps, on a row of its
// own, EDGE_ROW above the one before, so that gates do not hide each other.
const EDGE_ROW = 1.5;

function edgeInputs(run) {
  return [...new Set(run.values[run.names.indexOf("input")])].sort();
}

function addEdgeSeries(run, labels, columns, decimals) {
  const inputs = run.values[run.names.indexOf("input")];
  const states = run.values[run.names.indexOf("state")];
  const times = run.values[0];
  edgeInputs(run).forEach((name, row) => {
    const chosen = inputs.map((input, i) => input === name ? i : -1).filter((i) => i >= 0);
    labels.push(name);
    decimals.set(name, 0);
    columns.push({ x: chosen.map((i) => times[i]), y: chosen.map((i) => states[i] + row * EDGE_ROW) });
  });
}

// The y axis of an edge-mode run: each input's row ticked at its 0 and 1,
// named by the input, and the legend giving the state itself.
function edgeAxis(run) {
  const inputs = edgeInputs(run);
  return {
    valueRange: [-0.3, (inputs.length - 1) * EDGE_ROW + 1.3],
    y: {
      ticker: () => inputs.flatMap((name, row) =>
        [0, 1].map((state) => ({ v: row * EDGE_ROW + state, label: `${escapeMarkup(name)} ${state}` }))),
      valueFormatter: (value, options, name) => String(value - Math.max(inputs.indexOf(name), 0) * EDGE_ROW),
    },
  };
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
    span.textContent = `${name} = ${last === undefined ? "—" : columnNumber(run, i, last)}`;
    return span;
  }));
  const { labels, decimals, rows } = plotData();
  if (rows.length === 0 || labels.length < 2) return;
  const xDecimals = columnDecimals(run, xIndex(run));
  const edge = run.names.includes("input") ? edgeAxis(run) : null;
  const size = sizeOptions();
  // dygraphs writes the axes' labels and the legend as markup: names and units go as text.
  const options = {
    file: rows, labels, connectSeparatedPoints: true, xlabel: escapeMarkup(withUnit(run, xIndex(run))),
    legend: "always", legendFormatter: legend, labelsDiv: $("#graph-legend"),
    ylabel: escapeMarkup(yUnits(run)),
    drawPoints: xIndex(run) !== 0, stepPlot: Boolean(edge), ...(edge ? { valueRange: edge.valueRange } : {}),
    series: { [T.model]: { strokeWidth: lineWidth(2), color: "#d00" } },
    strokeWidth: lineWidth(1), ...size,
    axes: {
      x: { ...size.axes.x, ticker: axisTicks, valueFormatter: (value) => shownNumber(value, xDecimals) },
      y: { ...size.axes.y,
        ...(edge ? edge.y : { ticker: axisTicks, valueFormatter: (value, _, label) => shownNumber(value, decimals.get(label)) }) },
    },
  };
  if (graph === null) {
    graph = new Dygraph($("#graph"), rows, { ...options, zoomCallback: zoomed, resizable: "passive" });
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

// The page's one way of writing a number: in its language (a decimal comma
// in French), with the decimals given, or else to so many significant digits.
function localNumber(value, decimals, significant = 6) {
  const digits = decimals === undefined ? { maximumSignificantDigits: significant }
    : { minimumFractionDigits: decimals, maximumFractionDigits: decimals };
  // Rounded to nothing, a negative number would show as "-0".
  const zero = decimals === undefined ? value === 0 : Number(value.toFixed(decimals)) === 0;
  return (zero ? 0 : value).toLocaleString(LANGUAGE, { ...digits, useGrouping: false });
}

// The digits a column's numbers mean: a recorder's channel to its resolution
// (1 mV, a count, the microsecond of its times), a calculated column to 4
// significant digits (undefined).
function columnDecimals(run, index) {
  const name = run.names[index];
  if (index < 0 || run.calculated[index]) return undefined;
  if (/^(eb|sb)\d+$|^state$/.test(name) || run.units[index] === "count") return 0;
  if (run.units[index] === "V") return 3;
  if (/^time_/.test(name)) return 6;
  return undefined;
}

function shownNumber(value, decimals) {
  return typeof value === "number" ? localNumber(value, decimals, 4) : String(value);
}

function columnNumber(run, index, value) {
  return shownNumber(value, columnDecimals(run, index));
}

// A fitted value to its uncertainty's two significant digits, both rounded
// at the same place; a value without an uncertainty to 6 digits.
function fitNumbers({ value, uncertainty }) {
  if (value === null) return [T.undetermined, T.undetermined];
  if (uncertainty === null) return [localNumber(value), T.undetermined];
  if (uncertainty === 0) return [localNumber(value), localNumber(0, 0)];
  // The decimals of the uncertainty's second significant digit, negative left of the units.
  const place = 1 - Math.floor(Math.log10(uncertainty));
  const at = (number) => place >= 0 ? localNumber(number, place)
    : localNumber(Math.round(number * 10 ** place) / 10 ** place, 0);
  return [at(value), at(uncertainty)];
}

// Ticks 1, 2 or 5 × 10^k apart, at least spacing pixels apart, each written
// with the decimals its step needs: no two ticks read alike.
function ticks(low, high, pixels, spacing) {
  const span = high - low;
  if (!(span > 0)) return [{ v: low, label: localNumber(low) }];
  const most = Math.max(1, Math.floor(pixels / spacing));
  const power = Math.floor(Math.log10(span / most));
  const step = [1, 2, 5, 10].map((m) => m * 10 ** power).find((size) => span / size <= most);
  const decimals = Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
  const values = [];
  for (let i = Math.ceil(low / step - 1e-9); i * step <= high + step * 1e-9; i++) values.push(i * step);
  return values.map((v) => ({ v, label: localNumber(v, decimals) }));
}

function axisTicks(low, high, pixels, opts) {
  return ticks(low, high, pixels, opts("pixelsPerLabel"));
}

// The y axis's label: the units of the columns drawn, the ticked ones.
function yUnits(run) {
  const unchecked = new Set([...document.querySelectorAll("#y-columns input:not(:checked)")].map((box) => box.value));
  return [...new Set(seriesOf(run).filter((i) => !unchecked.has(run.names[i])).map((i) => run.units[i]).filter(Boolean))]
    .join(", ");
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
  form.elements.from.value = localNumber(minX);
  form.elements.to.value = localNumber(maxX);
}

function emptyRun(summary, names) {
  return {
    summary, names, units: summary.columns.map((c) => c.unit), calculated: summary.columns.map((c) => "formula" in c),
    values: names.map(() => []), received: [],
  };
}

async function loadRun(id) {
  const [summary, data] = await Promise.all([api("GET", `/api/runs/${id}`), api("GET", `/api/runs/${id}/data`)]);
  // Deleted meanwhile, from this tab or another.
  if (!runs.has(id)) return null;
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
    if (id === current) chooseRun(id);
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
    if (!runs.has(id) || !await loadRun(id)) return;
    if (id === current) $("#stop").disabled = true;
    showWhetherRecording();
    listRuns();
    scheduleRedraw();
  });
}

// A run the server told of, from its list or from this tab's start: known
// once, its rows followed while it records, loaded whole once it has ended.
function knowRun(summary) {
  const id = summary.id;
  const known = runs.get(id);
  if (known) {
    known.summary = { ...known.summary, name: summary.name, state: summary.state, status: summary.status };
    return;
  }
  runs.set(id, emptyRun(summary, summary.columns.map((c) => c.name)));
  if (RECORDING.includes(summary.state)) {
    follow(id);
  } else {
    loadRun(id).then((run) => { if (run && id === current) chooseRun(id); else if (run) scheduleRedraw(); });
  }
}

function forgetRun(id) {
  if (!runs.delete(id)) return;
  overlaid.delete(id);
  if (current === id) {
    current = null;
    if (graph) { graph.destroy(); graph = null; }
    const next = [...runs.keys()].pop();
    if (next !== undefined) chooseRun(next);
  }
  showSeriesChoices();
  showWhetherRecording();
  listRuns();
}

// The run list as the server's stream tells it, in every open tab: all the
// runs at first (again after a reconnection), then each change. A tab that
// shows the newest run moves on to a run started from any tab.
function followList() {
  let first = true;
  const list = new EventSource("/api/runs/stream");
  const data = (event) => JSON.parse(event.data);
  list.addEventListener("runs", (event) => {
    const summaries = data(event);
    const kept = new Set(summaries.map((summary) => summary.id));
    for (const id of [...runs.keys()]) if (!kept.has(id)) forgetRun(id);
    summaries.forEach(knowRun);
    const newest = summaries[summaries.length - 1];
    if (first && newest) showSettings(newest.options);
    first = false;
    if (newest && (current === null || !runs.has(current))) chooseRun(newest.id);
    showWhetherRecording();
    listRuns();
  });
  list.addEventListener("added", (event) => {
    const summary = data(event);
    const newest = [...runs.keys()].pop();
    knowRun(summary);
    if (current === null || current === newest) chooseRun(summary.id);
    showWhetherRecording();
    listRuns();
  });
  list.addEventListener("renamed", (event) => {
    const { id, name } = data(event);
    if (!runs.has(id)) return;
    runs.get(id).summary.name = name;
    listRuns();
    showSeriesChoices();
    scheduleRedraw();
  });
  list.addEventListener("state", (event) => {
    const { id, state, status } = data(event);
    if (!runs.has(id)) return;
    Object.assign(runs.get(id).summary, { state, status });
    if (id === current) $("#stop").disabled = !RECORDING.includes(state);
    showWhetherRecording();
    listRuns();
    scheduleRedraw();
  });
  list.addEventListener("deleted", (event) => forgetRun(data(event).id));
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
  showSeriesChoices();
  const y = $("#fit-form").elements.y;
  y.replaceChildren(...numbers.slice(1).map((name) => new Option(name, name)));
  // What the card drove is known already: a fit is of what it measured.
  const measured = numbers.slice(1).find((name) => !/^(sa_V|sb\d+)$/.test(name));
  if (measured !== undefined) y.value = measured;
  $("#stop").disabled = !RECORDING.includes(run.summary.state);
  showWhetherRecording();
  clearFit();
  if (graph) { graph.destroy(); graph = null; }
  listRuns();
  scheduleRedraw();
}

// The card records one run at a time: Démarrer waits for the end of the one recording.
function showWhetherRecording() {
  $("#start").disabled = [...runs.values()].some((run) => RECORDING.includes(run.summary.state));
}

// The run list, each run's item made once and kept, so that a name being
// typed in keeps its field while the list changes.
function listRuns() {
  const list = $("#run-list");
  for (const item of [...list.children]) if (!runs.has(Number(item.dataset.id))) item.remove();
  const items = new Map([...list.children].map((item) => [Number(item.dataset.id), item]));
  for (const [id, run] of runs) showItem(items.get(id) || list.appendChild(runItem(id)), run);
}

function runItem(id) {
  const item = document.createElement("li");
  item.dataset.id = id;
  const name = Object.assign(document.createElement("input"), { type: "text", className: "name" });
  name.addEventListener("focus", () => { if (current !== id) chooseRun(id); });
  name.addEventListener("change", async () => {
    runs.get(id).summary = await api("PATCH", `/api/runs/${id}`, { name: name.value });
    scheduleRedraw();
  });
  const overlay = Object.assign(document.createElement("input"), { type: "checkbox", className: "overlay" });
  overlay.addEventListener("change", () => {
    if (overlay.checked) overlaid.add(id); else overlaid.delete(id);
    if (graph) { graph.destroy(); graph = null; }
    showSeriesChoices();
    scheduleRedraw();
  });
  const plain = Object.assign(document.createElement("a"), { href: `/api/runs/${id}/csv`, textContent: T.csv, download: "" });
  const sheet = Object.assign(document.createElement("a"),
    { href: `/api/runs/${id}/csv?form=spreadsheet`, textContent: T.spreadsheet, download: "" });
  const label = document.createElement("label");
  label.append(overlay, ` ${T.overlay}`);
  item.append(name, Object.assign(document.createElement("span"), { className: "state" }), label,
    Object.assign(document.createElement("span"), { className: "deletion" }), plain, sheet);
  return item;
}

function showItem(item, run) {
  const id = run.summary.id;
  item.className = id === current ? "current" : "";
  const name = item.querySelector(".name");
  if (document.activeElement !== name) name.value = run.summary.name;
  item.querySelector(".state").textContent = ` ${T[run.summary.state] || run.summary.state} `;
  item.querySelector(".overlay").checked = overlaid.has(id);
  item.querySelector(".deletion").replaceChildren(...deletion(id));
}

// Delete, which asks first: a run deleted is gone from the server, in every tab.
function deletion(id) {
  const button = (word, click) => {
    const element = Object.assign(document.createElement("button"), { type: "button", textContent: T[word] });
    element.className = word;
    element.addEventListener("click", click);
    return element;
  };
  const ask = (which) => { deleting = which; listRuns(); };
  if (deleting !== id) return [button("delete", () => ask(id))];
  const question = Object.assign(document.createElement("span"), { className: "question", textContent: ` ${T.delete_ask} ` });
  return [question, button("yes", async () => {
    deleting = null;
    try {
      await api("DELETE", `/api/runs/${id}`);
      forgetRun(id);
    } catch (error) {
      $("#message").textContent = error.message;
    }
  }), button("no", () => ask(null))];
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

// The form as options(form) would read these options: a run's settings, shown
// again after a reload.
function showSettings(chosen) {
  const e = $("#run-form").elements;
  const shown = (value) => value === undefined || value === null ? "" : [value].flat().join(",");
  for (const name of ["analog", "digital", "trigger", "drive", "drive_digital", "leave", "debounce", "quiet",
    "pretrigger", "events"]) e[name].value = shown(chosen[name]);
  e.drive_table.value = shown(chosen.drive_table).trim();
  e.edges.checked = chosen.edges === true;
  e.edge.value = chosen.edge || "both";
  if (chosen.edges) return;
  e.volts.value = String(chosen.volts === true);
  for (const pace of ["rate", "period"]) {
    if (chosen[pace] !== undefined) { e.pace.value = pace; e.pace_value.value = shown(chosen[pace]); }
  }
  const end = ["duration", "samples"].find((name) => chosen[name] !== undefined);
  e.end.value = end || "none";
  if (end) e.end_value.value = shown(chosen[end]);
}

// The form's field of each option that is not a field of its own name.
const OPTION_FIELDS = {
  rate: "pace_value", period: "pace_value", duration: "end_value", samples: "end_value", range: "from",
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
    knowRun(await api("GET", `/api/runs/${id}`));
    chooseRun(id);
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
    fitted = { run: current, y: request.y, ...answer };
    showFit(answer, run, request.y);
  } catch (error) {
    clearFit();
    showRefusal(event.target, error, $("#fit-error"));
  }
  // The model's curve joins the graph as it is, zoomed or not.
  redraw();
}

function clearFit() {
  fitted = null;
  $("#fit-result").replaceChildren();
  $("#fit-warnings").replaceChildren();
  if (residualGraph) residualGraph.destroy();
  residualGraph = null;
  $("#residuals").replaceChildren();
  $("#residuals").hidden = true;
}

// A table row of texts, in cells of the tag.
function tableRow(tag, texts) {
  const row = document.createElement("tr");
  row.append(...texts.map((text) => Object.assign(document.createElement(tag), { textContent: text })));
  return row;
}

function showFit(answer, run, y) {
  const yUnit = run.units[run.names.indexOf(y)];
  const rows = Object.entries(answer.parameters).map(([name, p]) => {
    const [value, uncertainty] = fitNumbers(p);
    return tableRow("td", [name, value, `± ${uncertainty}`, p.unit]);
  });
  rows.push(tableRow("td", ["R²", answer.r2 === null ? T.undetermined : localNumber(answer.r2, 4), "", ""]));
  rows.push(tableRow("td", ["RMS", answer.rms === null ? T.undetermined : localNumber(answer.rms, undefined, 2), "", yUnit]));
  $("#fit-result").replaceChildren(tableRow("th", [T.parameter, T.value, T.uncertainty, T.unit]), ...rows);
  $("#fit-result").dataset.model = answer.model;
  $("#fit-warnings").replaceChildren(...answer.warnings.map((warning) =>
    Object.assign(document.createElement("li"), { textContent: warning })));
  $("#fit-warnings").dataset.title = T.fit_warnings;
  // The plot's box is shown before dygraphs measures it: a graph drawn into
  // a box not displayed has no width.
  if (residualGraph) residualGraph.destroy();
  $("#residuals").hidden = false;
  const plot = Object.assign(document.createElement("div"), { className: "plot" });
  const legendBox = Object.assign(document.createElement("div"), { className: "legend" });
  $("#residuals").replaceChildren(plot, legendBox);
  const xDecimals = columnDecimals(run, xIndex(run));
  const yDecimals = columnDecimals(run, run.names.indexOf(y));
  const size = sizeOptions();
  const points = answer.x.map((x, i) => [x, answer.residuals[i]]).sort((a, b) => a[0] - b[0]);
  residualGraph = new Dygraph(plot, points, {
    labels: ["x", T.residuals], drawPoints: true, strokeWidth: 0, legend: "always", labelsDiv: legendBox,
    ylabel: escapeMarkup(yUnit ? `${T.residuals} (${yUnit})` : T.residuals),
    // Its y label at the normal size at the projector too: the strip is too low for a larger one.
    dateWindow: graph ? graph.xAxisRange() : undefined, ...size, yLabelWidth: 18, resizable: "passive",
    axes: {
      x: { ...size.axes.x, ticker: axisTicks, valueFormatter: (value) => shownNumber(value, xDecimals) },
      y: { ...size.axes.y, ticker: axisTicks, valueFormatter: (value) => shownNumber(value, yDecimals) },
    },
  });
}

// The fields each mode of the light-gate table takes.
const GATE_FIELDS = {
  gate: ["input", "width"], two_gates: ["first", "second", "distance", "width"], pulse: ["input"], pendulum: ["input"],
};

function showGateFields() {
  const form = $("#gates-form");
  for (const label of form.querySelectorAll("label[data-modes]")) {
    label.hidden = !label.dataset.modes.split(" ").includes(form.elements.mode.value);
  }
}

async function lightGates(event) {
  event.preventDefault();
  clearRefusals(event.target, $("#gates-error"));
  $("#gates-periods").replaceChildren();
  const e = event.target.elements;
  const query = new URLSearchParams({ mode: e.mode.value });
  for (const name of GATE_FIELDS[e.mode.value]) {
    const value = e[name].value.trim();
    if (value) query.set(name, ["width", "distance"].includes(name) ? value.replace(",", ".") : value);
  }
  try {
    const table = await api("GET", `/api/runs/${current}/gates?${query}`);
    const shown = (v) => v === null ? "—" : localNumber(v);
    $("#gates-table").replaceChildren(tableRow("th", table.columns), ...table.rows.map((row) => tableRow("td", row.map(shown))));
    if (table.periods) {
      $("#gates-periods").replaceChildren(tableRow("td", [T.mean_period, `${shown(table.periods.mean_s)} s`]),
        tableRow("td", [T.deviation, `${shown(table.periods.deviation_s)} s`]));
    }
  } catch (error) {
    $("#gates-table").replaceChildren();
    showRefusal(event.target, error, $("#gates-error"));
  }
}

// The view as SVG: the visible part of each curve, the axes with their
// labels and units, and the legend right of the plot, clear of the curves.
function viewSvg(width = 900, height = 500) {
  const font = Math.round(height / 40);
  const labels = graph.getLabels();
  const colors = graph.getColors();
  const legendWidth = Math.max(...labels.slice(1).map((label) => label.length)) * font * 0.7 + 3 * font;
  const left = 6 * font, right = legendWidth + font, top = font, bottom = 4 * font;
  const plotWidth = width - left - right, plotHeight = height - top - bottom;
  const [x0, x1] = graph.xAxisRange();
  const [y0, y1] = graph.yAxisRange();
  const px = (x) => left + (x - x0) / (x1 - x0) * plotWidth;
  const py = (y) => height - bottom - (y - y0) / (y1 - y0) * plotHeight;
  const parts = [`<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" font-family="sans-serif" font-size="${font}">`,
    `<rect width="${width}" height="${height}" fill="white"/>`];
  for (const { v, label } of ticks(x0, x1, plotWidth, 8 * font)) {
    parts.push(`<line x1="${px(v)}" x2="${px(v)}" y1="${top}" y2="${height - bottom}" stroke="#ddd"/><text x="${px(v)}" y="${height - bottom + 1.4 * font}" text-anchor="middle">${label}</text>`);
  }
  for (const { v, label } of ticks(y0, y1, plotHeight, 3 * font)) {
    parts.push(`<line x1="${left}" x2="${left + plotWidth}" y1="${py(v)}" y2="${py(v)}" stroke="#ddd"/><text x="${left - font / 2}" y="${py(v) + font / 3}" text-anchor="end">${label}</text>`);
  }
  parts.push(`<rect x="${left}" y="${top}" width="${plotWidth}" height="${plotHeight}" fill="none" stroke="#333"/>`);
  const run = runs.get(current);
  parts.push(`<text x="${left + plotWidth / 2}" y="${height - font}" text-anchor="middle">${escapeMarkup(withUnit(run, xIndex(run)))}</text>`);
  parts.push(`<text transform="rotate(-90)" x="${-(top + plotHeight / 2)}" y="${1.5 * font}" text-anchor="middle">${escapeMarkup(yUnits(run))}</text>`);
  const legendLeft = left + plotWidth + font;
  for (let s = 1; s < labels.length; s++) {
    const points = [];
    for (let r = 0; r < graph.numRows(); r++) {
      const x = graph.getValue(r, 0), y = graph.getValue(r, s);
      if (y === null || Number.isNaN(y) || x < x0 || x > x1) continue;
      points.push(`${px(x).toFixed(1)},${py(Math.min(Math.max(y, y0), y1)).toFixed(1)}`);
    }
    parts.push(`<polyline fill="none" stroke="${colors[s - 1]}" stroke-width="${font / 8}" points="${points.join(" ")}"/>`);
    const y = top + 1.6 * font * s;
    parts.push(`<line x1="${legendLeft}" x2="${legendLeft + 1.5 * font}" y1="${y - font / 3}" y2="${y - font / 3}" stroke="${colors[s - 1]}" stroke-width="${font / 4}"/>`);
    parts.push(`<text class="legend" x="${legendLeft + 2 * font}" y="${y}" fill="${colors[s - 1]}">${escapeMarkup(labels[s])}</text>`);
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

// Large enough for a projector or a printed page.
const PNG_SIZE = [1600, 900];

function pngOfView() {
  return new Promise((resolve) => {
    const image = new Image();
    image.onload = () => {
      const canvas = Object.assign(document.createElement("canvas"), { width: image.width, height: image.height });
      canvas.getContext("2d").drawImage(image, 0, 0);
      URL.revokeObjectURL(image.src);
      canvas.toBlob(resolve);
    };
    image.src = URL.createObjectURL(new Blob([viewSvg(...PNG_SIZE)], { type: "image/svg+xml" }));
  });
}

async function exportPng() {
  if (graph) download(await pngOfView(), `${runs.get(current).summary.name}.png`);
}

// At the projector, one click: the graph across the screen, its ticks and
// lines to read from the back of the room, the latest values large, the
// forms folded away. dygraphs sizes its canvas to its box (resizable).
function projector() {
  return document.body.classList.contains("projector");
}

function lineWidth(normal) {
  return projector() ? normal + 2 : normal;
}

function sizeOptions() {
  const big = projector();
  return {
    axisLabelFontSize: big ? 24 : 14, xLabelHeight: big ? 36 : 18, yLabelWidth: big ? 36 : 18,
    pointSize: big ? 3 : 1, axes: { x: { axisLabelWidth: big ? 110 : 60 }, y: { axisLabelWidth: big ? 110 : 50 } },
  };
}

function toggleProjector() {
  document.body.classList.toggle("projector");
  $("#projector").setAttribute("aria-pressed", String(projector()));
  if (residualGraph) residualGraph.updateOptions({ ...sizeOptions(), yLabelWidth: 18 });
  scheduleRedraw();
}

// Printed, the graphs span an A4 page within its margins (210 mm less 2 ×
// 12 mm, in live.css), scaled as they are drawn: a canvas drawn again for
// the print is printed blank.
const PRINTED_WIDTH = 186 / 25.4 * 96;

function sizeForPrint(printing) {
  for (const box of [$("#graph"), $("#residuals")]) {
    box.style.zoom = printing && box.clientWidth ? PRINTED_WIDTH / box.clientWidth : "";
  }
}

async function stop() {
  if (current !== null) runs.get(current).summary = await api("POST", `/api/runs/${current}/stop`);
  scheduleRedraw();
}

function startPage() {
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
  $("#gates-form").elements.mode.addEventListener("change", showGateFields);
  showGateFields();
  // Drawn again at once, as after a fit: the page never shows no graph between two frames.
  $("#x-column").addEventListener("change", () => {
    fitted = null;
    if (graph) { graph.destroy(); graph = null; }
    showSeriesChoices();
    redraw();
  });
  $("#export-svg").addEventListener("click", exportSvg);
  $("#export-png").addEventListener("click", exportPng);
  $("#projector").addEventListener("click", toggleProjector);
  addEventListener("beforeprint", () => sizeForPrint(true));
  addEventListener("afterprint", () => sizeForPrint(false));
  followList();
}

window.esao3Live = { stats, graph: () => graph, svg: viewSvg, png: pngOfView, residuals: () => residualGraph, runs };
startPage();
