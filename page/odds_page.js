// The odds page: the settings form, the address, and the engine's answers
// drawn. Every figure comes from the engine in a worker (odds_engine_worker.js);
// this file computes none of them, it only words and draws them.
'use strict';

// -- formatting, as odds.py prints its figures -----------------------------------

// x with `digits` decimals, rounded as the host tools' format() rounds: the
// nearest, and at an exact half the even one (toFixed takes the larger).
function pyFixed(x, digits) {
    // toFixed(100) is the double's exact decimal expansion for every figure here.
    const exact = Math.abs(x).toFixed(100);
    const point = exact.indexOf('.');
    if (/^50*$/.test(exact.slice(point + 1 + digits))) {
        const kept = exact.slice(0, point + 1 + digits).replace(/\.$/, '');
        if (Number(kept.slice(-1)) % 2 === 0) {
            return (x < 0 ? '-' : '') + kept;
        }
    }
    return x.toFixed(digits);
}

// odds.py's percent(): four decimals, never a false 0 or 100.
function percent(p) {
    if (p === 0) {
        return '0%';
    }
    if (p === 1) {
        return '100%';
    }
    const text = pyFixed(p * 100, 4);
    if (Number(text) === 0) {
        return exponent(p * 100, 1) + '%';
    }
    if (Number(text) === 100) {
        return '>99.9999%';
    }
    return text + '%';
}

// "%.{digits}e" as the host tools print it (at least two exponent digits).
function exponent(x, digits) {
    return x.toExponential(digits).replace(/e([+-])(\d)$/, 'e$10$2');
}

// "%.3g".
function g3(x) {
    if (x === 0) {
        return '0';
    }
    const e = Number(x.toExponential(2).split('e')[1]);
    if (e < -4 || e >= 3) {
        return exponent(x, 2).replace(/\.?0+e/, 'e');
    }
    return x.toPrecision(3).replace(/(\.\d*?)0+$/, '$1').replace(/\.$/, '');
}

function amount(x) {
    return Number.isInteger(x) ? String(x) : pyFixed(x, 2).replace(/0+$/, '').replace(/\.$/, '');
}

function grouped(n) {
    return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

// odds.py's side_text(): a share known exactly, or the range that holds it, rounded outward.
function sideText([low, high]) {
    if (low === high) {
        return percent(low);
    }
    return pyFixed(Math.floor(low * 100 * 100) / 100, 2) + '% to ' + pyFixed(Math.ceil(high * 100 * 100) / 100, 2) + '%';
}

const $ = (id) => document.getElementById(id);

// -- the workers ----------------------------------------------------------------

// The worker's code comes as a text (a page opened from disk may not start a
// worker from a file), so it starts from a blob of it.
const WORKER_URL = URL.createObjectURL(new Blob([ODDS_WORKER_SOURCE], { type: 'text/javascript' }));

function startWorker() {
    const worker = new Worker(WORKER_URL);
    worker.postMessage({ type: 'hello' });
    return worker;
}

// A worker for one kind of question, with a spare one started ahead, so that a
// newer question does not wait for the engine to load after the older one's
// worker is ended.
class Lane {
    constructor(onReply) {
        this.onReply = onReply;
        this.spare = startWorker();
        this.worker = null;
        this.pending = 0;
        this.id = 0;
    }

    take() {
        const worker = this.spare;
        this.spare = startWorker();
        worker.onmessage = (event) => this.receive(event.data);
        // A worker that fails outright (its engine could not load) answers every open question with why.
        worker.onerror = (event) => {
            event.preventDefault();
            const id = this.id;
            while (this.pending > 0) {
                this.pending -= 1;
                this.onReply({ type: 'failed', id, why: event.message || 'the engine stopped' });
            }
        };
        return worker;
    }

    // Asks `messages` in order; an older question still open is ended with its worker.
    ask(messages) {
        if (this.worker === null || this.pending > 0) {
            if (this.worker !== null) {
                this.worker.terminate();
            }
            this.worker = this.take();
        }
        this.id += 1;
        this.pending = messages.length;
        for (const message of messages) {
            this.worker.postMessage(Object.assign({ id: this.id }, message));
        }
        return this.id;
    }

    stop() {
        if (this.worker !== null && this.pending > 0) {
            this.worker.terminate();
            this.worker = null;
            this.pending = 0;
        }
    }

    receive(message) {
        if (message.type === 'ready' || message.id !== this.id) {
            return;
        }
        if (message.type !== 'grid-cell') {
            this.pending -= 1;
        }
        this.onReply(message);
    }
}

// -- the form and the address ------------------------------------------------------

const LABELS = {
    batches: 'batches', divisor: 'divisor', kind: 'kind', 'base-unit': 'base unit', balance: 'balance',
    goal: 'goal', 'max-loss': 'loss allowance', chips: 'chips', 'max-bet': 'table maximum',
    'table-spins': 'table spins',
};

let INFO = null;
let DEFAULTS = {};

function fieldElement(name) {
    return $('field-' + name);
}

// A select of what the host page takes; a value from the address outside it
// joins the list, so the form shows it beside its refusal.
function choose(select, value) {
    if (![...select.options].some((o) => o.value === value)) {
        const stray = document.createElement('option');
        stray.value = value;
        stray.textContent = value;
        stray.dataset.stray = '1';
        select.appendChild(stray);
    }
    select.value = value;
}

function buildForm(info, preset) {
    const box = $('fields');
    for (const [name, fallback] of info.fields) {
        DEFAULTS[name] = fallback;
        const wrap = document.createElement('div');
        wrap.className = 'field';
        wrap.id = 'wrap-' + name;
        const label = document.createElement('label');
        label.htmlFor = 'field-' + name;
        label.textContent = LABELS[name] || name;
        let input;
        if (name === 'batches' || name === 'kind') {
            input = document.createElement('select');
            const values = name === 'kind' ? info.kinds
                : Array.from({ length: (info.max_batches + 1) / 2 }, (_, i) => String(2 * i + 1));
            for (const v of values) {
                const option = document.createElement('option');
                option.value = v;
                option.textContent = v;
                input.appendChild(option);
            }
        } else {
            input = document.createElement('input');
            input.type = 'text';
            input.inputMode = name === 'chips' ? 'text' : 'decimal';
        }
        input.id = 'field-' + name;
        input.name = name;
        const help = document.createElement('span');
        help.className = 'help';
        help.textContent = PAGE_TEXTS.help[name] || '';
        const refusal = document.createElement('span');
        refusal.className = 'refusal';
        refusal.id = 'refusal-' + name;
        wrap.append(label, input, help, refusal);
        box.appendChild(wrap);
        const value = preset.has(name) ? preset.get(name) : fallback;
        if (input.tagName === 'SELECT') {
            choose(input, value);
            input.addEventListener('change', changed);
        } else {
            input.value = value;
            input.addEventListener('input', changedSoon);
            input.addEventListener('change', changed);
        }
    }
    $('kind-note').textContent = PAGE_TEXTS.kind_note;
    $('session-section').classList.toggle('hidden', !info.session);
}

function query() {
    const q = {};
    for (const [name] of INFO.fields) {
        q[name] = fieldElement(name).value;
    }
    return q;
}

// The address holds the fields that differ from the defaults.
function writeAddress(q) {
    const parts = [];
    for (const [name] of INFO.fields) {
        if (q[name] !== DEFAULTS[name]) {
            parts.push(name + '=' + encodeURIComponent(q[name]).replace(/%2C/gi, ','));
        }
    }
    const search = parts.length ? '?' + parts.join('&') : '';
    if (search !== location.search) {
        history.replaceState(null, '', location.pathname + search + location.hash);
    }
}

// -- the state line ---------------------------------------------------------------

function setState(text, kind) {
    const state = $('state');
    state.textContent = text;
    state.className = kind || '';
}

function showRefusals(refused) {
    for (const [name] of INFO.fields) {
        const why = refused[name] || '';
        $('refusal-' + name).textContent = why;
        $('wrap-' + name).classList.toggle('refused', why !== '');
    }
}

// -- charts -------------------------------------------------------------------------

// Dashed vertical lines with their names: the start, the goal and the floor.
const markerPlugin = {
    id: 'markers',
    afterDatasetsDraw(chart, args, options) {
        const { ctx, chartArea, scales } = chart;
        if (!scales.x || !chartArea) {
            return;
        }
        for (const line of options.lines || []) {
            const px = scales.x.getPixelForValue(line.x);
            if (px < chartArea.left - 1 || px > chartArea.right + 1) {
                continue;
            }
            ctx.save();
            ctx.strokeStyle = line.color;
            ctx.fillStyle = line.color;
            ctx.setLineDash([5, 3]);
            ctx.beginPath();
            ctx.moveTo(px, chartArea.top);
            ctx.lineTo(px, chartArea.bottom);
            ctx.stroke();
            ctx.font = '11px system-ui, sans-serif';
            ctx.fillText(line.label, px + 3, chartArea.top + 11 + 12 * (line.row || 0));
            ctx.restore();
        }
    },
};
Chart.register(markerPlugin);
Chart.defaults.animation = false;
Chart.defaults.maintainAspectRatio = false;

const charts = {};

function chart(id, config) {
    if (charts[id]) {
        charts[id].destroy();
    }
    charts[id] = new Chart($(id), config);
    return charts[id];
}

function title(text) {
    return { display: true, text };
}

function drawFinal(answer) {
    const s = answer.settings;
    const lines = [
        { x: s.loss_floor, label: 'floor ' + amount(s.loss_floor), color: '#b3261e', row: 0 },
        { x: s.balance, label: 'start ' + amount(s.balance), color: '#333', row: 1 },
        { x: s.goal_line, label: 'goal ' + amount(s.goal_line), color: '#1b7f3b', row: 0 },
    ];
    // A sampled answer has no final balances to draw.
    $('final-chart').parentElement.classList.toggle('hidden', !answer.final_balances);
    $('final-none').classList.toggle('hidden', Boolean(answer.final_balances));
    if (!answer.final_balances) {
        return;
    }
    const points = answer.final_balances.map(([b, p]) => ({ x: b, y: p }));
    const xs = points.map((p) => p.x).concat(lines.map((l) => l.x));
    const low = Math.min(...xs), high = Math.max(...xs);
    const pad = Math.max(1, (high - low) * 0.03);
    chart('final-chart', {
        type: 'bar',
        data: { datasets: [{ label: 'probability', data: points, backgroundColor: '#3b6fd8', barPercentage: 1, categoryPercentage: 1, minBarLength: 1 }] },
        options: {
            scales: {
                x: { type: 'linear', min: low - pad, max: high + pad, title: title('final balance') },
                y: { title: title('probability') },
            },
            plugins: {
                legend: { display: false },
                title: title('The final balance of one run'),
                markers: { lines },
                tooltip: { callbacks: { label: (c) => 'final balance ' + amount(c.raw.x) + ': ' + percent(c.raw.y) } },
            },
        },
    });
}

function fillTable(table, names, values, intervals, meaning) {
    table.textContent = '';
    for (const name of names) {
        const row = table.insertRow();
        row.insertCell().textContent = name;
        const cell = row.insertCell();
        cell.className = 'p';
        cell.textContent = percent(values[name]);
        cell.dataset.name = name;
        if (intervals && intervals[name]) {
            row.insertCell().textContent = '(95% ' + percent(intervals[name][0]) + ' to ' + percent(intervals[name][1]) + ')';
        }
        row.insertCell().textContent = meaning(name);
    }
}

// engine_face.band_text(): where an outcome's final balances lie, from the engine's bands.
function outcomeBand(name, s) {
    const band = s.outcome_bands[name];
    const low = band.at_least, high = band.below;
    const where = low !== undefined && high !== undefined ? 'from ' + amount(low) + ' to below ' + amount(high)
        : low !== undefined ? amount(low) + ' or more'
            : high !== undefined ? 'below ' + amount(high)
                : band.exactly !== undefined ? 'exactly ' + amount(band.exactly) : '';
    return 'final balance ' + where + (band.other_than !== undefined ? ', other than ' + amount(band.other_than) : '');
}

// -- the answers ----------------------------------------------------------------------

let lastAnswer = null;
const timing = { changedAt: 0, answeredMs: null, engineMs: null, sessionMs: null, answers: 0 };
window.oddsPage = {
    timing,
    gridCells: () => grid.cells.map((c) => ({ batches: c.batches, divisor: c.divisor, won: c.result.outcomes.Won })),
};

// No figure stays on show for settings that have none.
function clearFigures() {
    $('figures').classList.add('hidden');
    for (const id of ['p-above', 'p-at', 'p-below', 'expected-loss', 'expected-line', 'played', 'spins-line']) {
        $(id).textContent = '';
    }
    $('outcomes').textContent = '';
    $('stop-reasons').textContent = '';
}

function showAnswer(message) {
    const answer = message.result;
    lastAnswer = null;
    if (answer.refused) {
        showRefusals(answer.refused);
        clearFigures();
        const n = Object.keys(answer.refused).length;
        setState('No figures: ' + (n === 1 ? 'a value is' : n + ' values are') + ' refused (beside the field).', 'refused');
        return;
    }
    showRefusals({});
    if (answer.cannot) {
        clearFigures();
        setState('Cannot answer: ' + answer.cannot, 'cannot');
        return;
    }
    lastAnswer = answer;
    const s = answer.settings;
    const sides = answer.against_start;
    for (const side of PAGE_TEXTS.sides) {
        $('p-' + side).textContent = sides ? sideText(sides[side]) : 'not known';
    }
    // The engine's expected change from the start, as odds.py words it.
    const change = answer.expected_change;
    $('expected-label').textContent = change <= 0 ? 'expected loss' : 'expected gain';
    $('expected-loss').textContent = pyFixed(Math.abs(change), 4);
    $('expected-line').textContent = 'Expected final balance ' + pyFixed(answer.expected_final_balance, 4) +
        ' from the start of ' + amount(s.balance) + '.';
    $('house-edge').textContent = PAGE_TEXTS.house_edge;
    $('played').textContent = 'Played: ' + s.kind + ', batches of ' + s.batches + ', divisor ' + s.divisor +
        ', base unit ' + amount(s.original_base) + ' (smallest chip ' + amount(s.min_chip) + '); stops at ' +
        amount(s.goal_line) + ' or more, or before a stake that could leave less than ' + amount(s.loss_floor) + '.';
    fillTable($('outcomes'), INFO.outcomes, answer.outcomes, answer.intervals, (n) => outcomeBand(n, s));
    fillTable($('stop-reasons'), INFO.stop_reasons, answer.stop_reasons, answer.intervals, (n) => INFO.stop_meanings[n]);
    $('table-limit').textContent = PAGE_TEXTS.table_limit;
    $('spins-line').textContent = 'Expected spins ' + pyFixed(answer.expected_spins, 2) + ' (median ' +
        answer.median_spins + ', 95th percentile ' + answer.p95_spins + ').';
    $('figures').classList.remove('hidden');
    drawFinal(answer);
    if (answer.method === 'exact') {
        setState('exact, bound ' + g3(answer.error_bound) + ' (' + grouped(answer.states) + ' reachable states, ' +
            pyFixed(message.ms / 1000, 3) + ' s in this page)', 'exact');
    } else {
        setState('sampled: ' + grouped(answer.runs) + ' runs, 95% intervals, widest half-width ' +
            g3(answer.error_bound) + ' (' + answer.reason + ')', 'sampled');
    }
}

function showAlong(message) {
    const a = message.result;
    const state = $('log-state');
    if (a.log_refused || a.cannot) {
        state.textContent = a.log_refused || ('Cannot draw: ' + a.cannot);
        return;
    }
    if (a.refused) {
        state.textContent = '';
        return;
    }
    const last = a.along[a.along.length - 1];
    state.textContent = (a.stopped
        ? 'The run stopped after ' + last.spin + ' spins: ' + a.outcome + ' (' + a.stop_reason + '), final balance ' + amount(last.balance) + '.'
        : 'The log ran out after ' + last.spin + ' spins, before the run stopped: P(Won) from there is ' + percent(last.p_won) + '.') +
        ' Bound ' + g3(a.error_bound) + '.';
    const spins = a.along.map((p) => p.spin);
    const line = (label, values, colour, yTitle, extra) => ({
        type: 'line',
        data: { labels: spins, datasets: [{ label, data: values, borderColor: colour, pointRadius: 0, stepped: true, borderWidth: 1.5 }] },
        options: Object.assign({ scales: { x: { title: title('spin') }, y: Object.assign({ title: title(yTitle) }, extra) },
            plugins: { legend: { display: false }, title: title(label) } }),
    });
    chart('log-balance', line('The balance along the log', a.along.map((p) => p.balance), '#3b6fd8', 'balance', {}));
    chart('log-pwon', line('P(Won) before each bet', a.along.map((p) => p.p_won * 100), '#1b7f3b', 'P(Won) in %', { min: 0, max: 100 }));
}

function showSession(message) {
    const r = message.result;
    const state = $('session-state');
    $('session-refusal').textContent = r.refused && r.refused.runs ? r.refused.runs : '';
    if (r.refused) {
        state.textContent = '';
        state.dataset.done = String(message.id);
        return;
    }
    if (r.cannot) {
        state.textContent = 'Cannot answer: ' + r.cannot;
        state.dataset.done = String(message.id);
        return;
    }
    timing.sessionMs = performance.now() - timing.changedAt;
    timing.sessionEngineMs = message.ms;
    const last = r.by_run[r.by_run.length - 1];
    state.textContent = 'exact, bound ' + g3(r.error_bound) + '; after ' + r.runs + ' runs: above the start ' +
        percent(r.against_start.above) + ', below ' + percent(r.against_start.below) + ', expected change ' +
        pyFixed(r.expected_change, 4) + ' (' + pyFixed(message.ms / 1000, 3) + ' s in this page)';
    state.dataset.done = String(message.id);
    state.dataset.ahead = String(last ? last.p_ahead : '');
    const runs = r.by_run.map((k) => k.run);
    // The fan: the quantiles of the balance after each run (their lower ends).
    const labels = ['5%', '25%', 'median', '75%', '95%'];
    const fills = [false, '-1', false, '-2', '-1'];
    const colours = ['#3b6fd8', '#3b6fd8', '#1d2330', '#3b6fd8', '#3b6fd8'];
    chart('session-fan', {
        type: 'line',
        data: {
            labels: runs,
            datasets: labels.map((label, k) => ({ label, data: r.by_run.map((step) => step.quantiles[k][0]), borderColor: colours[k],
                backgroundColor: '#3b6fd833', pointRadius: 0, fill: fills[k], borderWidth: k === 2 ? 2 : 1 })),
        },
        options: {
            scales: { x: { title: title('runs') }, y: { title: title('balance after the run') } },
            plugins: { title: title('The balance after each run: 5%, 25%, median, 75%, 95%'), markers: { lines: [] } },
        },
    });
    chart('session-ahead', {
        type: 'line',
        data: { labels: runs, datasets: [{ label: 'ahead', data: r.by_run.map((k) => k.p_ahead * 100), borderColor: '#1b7f3b', pointRadius: 2 }] },
        options: { scales: { x: { title: title('runs') }, y: { min: 0, max: 100, title: title('P(above the start) in %') } },
            plugins: { legend: { display: false }, title: title('The chance to be ahead after each run') } },
    });
}

// -- the grid -----------------------------------------------------------------------------

const grid = { cells: [], lane: null, total: 0 };

function colour(t) {
    // light yellow (t = 0) to dark blue (t = 1)
    const a = [255, 237, 160], b = [37, 52, 148];
    const c = a.map((x, i) => Math.round(x + (b[i] - x) * t));
    return 'rgb(' + c.join(',') + ')';
}

function drawGrid() {
    const divisors = PAGE_TEXTS.grid.divisors, batches = PAGE_TEXTS.grid.batches;
    const figures = [
        { id: 'grid-pwon', label: 'P(Won) in %', value: (r) => r.outcomes.Won * 100, highBest: true, digits: 2 },
        { id: 'grid-loss', label: 'expected loss', value: (r) => -r.expected_change, highBest: false, digits: 3 },
    ];
    for (const f of figures) {
        const values = grid.cells.map((c) => f.value(c.result));
        const low = Math.min(...values), high = Math.max(...values);
        const t = (v) => (high > low ? (v - low) / (high - low) : 0.5);
        const data = grid.cells.map((c, i) => ({ x: divisors.indexOf(c.divisor), y: batches.indexOf(c.batches), v: values[i], c }));
        const cell = (ctx) => {
            const area = ctx.chart.chartArea;
            if (!area) {
                return 4;
            }
            return Math.max(2, Math.min((area.right - area.left) / divisors.length, (area.bottom - area.top) / batches.length) / 2 - 0.5);
        };
        chart(f.id, {
            type: 'scatter',
            data: { datasets: [{ data, pointStyle: 'rect', pointRadius: cell, pointHoverRadius: cell,
                backgroundColor: data.map((d) => colour(f.highBest ? t(d.v) : 1 - t(d.v))), borderWidth: 0 }] },
            options: {
                scales: {
                    x: { min: -0.5, max: divisors.length - 0.5, afterBuildTicks: (axis) => { axis.ticks = divisors.map((_, i) => ({ value: i })); },
                        ticks: { callback: (v) => divisors[v], autoSkip: false, maxRotation: 0 }, title: title('divisor') },
                    y: { min: -0.5, max: batches.length - 0.5, afterBuildTicks: (axis) => { axis.ticks = batches.map((_, i) => ({ value: i })); },
                        ticks: { callback: (v) => batches[v] }, title: title('batches') },
                },
                plugins: {
                    legend: { display: false },
                    title: title(f.label + ' (darker is better; ' + pyFixed(low, f.digits) + ' to ' + pyFixed(high, f.digits) + ')'),
                    tooltip: { callbacks: { label: (c) => 'batches ' + c.raw.c.batches + ', divisor ' + c.raw.c.divisor + ': ' + pyFixed(c.raw.v, f.digits) } },
                },
            },
        });
    }
}

function gridReply(message) {
    if (message.type === 'grid-cell') {
        if (message.result.refused || message.result.cannot) {
            grid.lane.stop();
            $('grid-state').textContent = message.result.cannot ? 'Cannot answer: ' + message.result.cannot : 'A value is refused: see the fields.';
            return;
        }
        grid.cells.push(message);
        $('grid-progress').value = message.done;
        $('grid-progress').max = message.total;
        $('grid-state').textContent = message.done + ' of ' + message.total + ' settings';
        if (message.done === message.total || message.done % 8 === 0) {
            drawGrid();
        }
        return;
    }
    $('grid-state').textContent = 'all ' + message.total + ' settings, ' + pyFixed(message.ms / 1000, 1) + ' s';
    $('grid-state').dataset.done = '1';
    drawGrid();
}

function startGrid() {
    grid.cells = [];
    $('grid-progress').value = 0;
    $('grid-state').textContent = 'computing…';
    delete $('grid-state').dataset.done;
    const q = Object.assign(query(), { 'base-unit': $('grid-base-unit').value });
    grid.lane.ask([{ type: 'grid', query: q, batches: PAGE_TEXTS.grid.batches, divisors: PAGE_TEXTS.grid.divisors }]);
}

function gridBaseUnits() {
    const select = $('grid-base-unit');
    const chips = fieldElement('chips').value.split(',').map((c) => c.trim()).filter((c) => c !== '');
    const keep = select.value;
    select.textContent = '';
    for (const chip of chips) {
        const option = document.createElement('option');
        option.value = chip;
        option.textContent = chip;
        select.appendChild(option);
    }
    if (chips.includes(keep)) {
        select.value = keep;
    }
}

// -- putting it together ---------------------------------------------------------------

let main = null;
let logText = null;
let logName = 'the pasted log';
let soon = null;

function changedSoon() {
    clearTimeout(soon);
    soon = setTimeout(changed, 150);
}

function sessionRuns() {
    return $('session-runs').value;
}

let lastAsked = null;

// Asks the engine about the form as it stands, unless that was the last question.
function changed() {
    clearTimeout(soon);
    const q = query();
    const question = JSON.stringify([q, sessionRuns(), logText, logName]);
    if (question === lastAsked) {
        return;
    }
    lastAsked = question;
    timing.changedAt = performance.now();
    writeAddress(q);
    gridBaseUnits();
    const messages = [{ type: 'answer', query: q }];
    if (INFO.session) {
        messages.push({ type: 'session', query: q, runs: sessionRuns() });
    }
    if (logText !== null) {
        messages.push({ type: 'along', query: q, log: logText, name: logName });
    }
    setState('computing…', 'busy');
    document.body.dataset.busy = '1';
    main.ask(messages);
    if (grid.cells.length > 0 || grid.lane.pending > 0) {
        grid.lane.stop();
        $('grid-state').textContent = 'the settings changed: compute the grid again';
        $('grid-progress').value = 0;
    }
}

function mainReply(message) {
    if (message.type === 'answer') {
        try {
            showAnswer(message);
        } finally {
            timing.answeredMs = performance.now() - timing.changedAt;
            timing.engineMs = message.ms;
            timing.answers += 1;
            document.body.dataset.answered = String(message.id);
        }
    } else if (message.type === 'failed') {
        clearFigures();
        setState('Cannot answer: ' + message.why, 'cannot');
        timing.answers += 1;
    } else if (message.type === 'session') {
        showSession(message);
    } else if (message.type === 'along') {
        showAlong(message);
    }
    if (main.pending === 0) {
        delete document.body.dataset.busy;
    }
}

function useLog(text, name) {
    logText = text;
    logName = name;
    changed();
}

function start() {
    const preset = new URLSearchParams(location.search);
    main = new Lane(mainReply);
    grid.lane = new Lane(gridReply);
    const hello = startWorker();
    hello.onmessage = (event) => {
        if (event.data.type !== 'ready') {
            return;
        }
        hello.terminate();
        INFO = event.data.info;
        buildForm(INFO, preset);
        $('session-runs').addEventListener('input', changedSoon);
        $('grid-start').addEventListener('click', startGrid);
        $('log-draw').addEventListener('click', () => useLog($('log-text').value, 'the pasted log'));
        $('log-file').addEventListener('change', (e) => {
            const file = e.target.files[0];
            if (file) {
                file.text().then((text) => { $('log-text').value = text; useLog(text, file.name); });
            }
        });
        const drop = $('log-drop');
        drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
        drop.addEventListener('dragleave', () => drop.classList.remove('over'));
        drop.addEventListener('drop', (e) => {
            e.preventDefault();
            drop.classList.remove('over');
            const file = e.dataTransfer.files[0];
            if (file) {
                file.text().then((text) => { $('log-text').value = text; useLog(text, file.name); });
            } else {
                const text = e.dataTransfer.getData('text/plain');
                $('log-text').value = text;
                useLog(text, 'the pasted log');
            }
        });
        changed();
    };
}

start();
