// Opens the odds page from disk in headless chromium with the network cut
// off, plays the steps it is given like a player, and prints what it saw as
// one JSON object for the Python test to judge.
//
//   node check_odds_page.js CHROMIUM PAGE_FILE STEPS_JSON
//
// STEPS_JSON: {"steps": [...], "screenshot": FILE or null}; a step is one of
//   {"open": "?batches=9"}            the page with that address (waits for its answer)
//   {"fill": ["balance", "-5"]}       types into a field (waits for the answer)
//   {"select": ["batches", "9"]}      picks in a select (waits for the answer)
//   {"fill_nowait": ["balance", "7"]} types and goes on at once
//   {"wait_busy": true}               waits until the page is computing
//   {"log": "TEXT"}                   pastes a spin log and draws it (waits for its line)
//   {"grid": true}                    computes the grid (waits until it is done)
//   {"session": "20"}                 sets the session's runs (waits for its answer)
//   {"read": "NAME"}                  records what the page shows under NAME
const { chromium } = require('playwright-core');
const { pathToFileURL } = require('url');
const path = require('path');

async function shown(page) {
    return page.evaluate(() => {
        const text = (id) => document.getElementById(id).textContent;
        const refusals = {};
        for (const span of document.querySelectorAll('.refusal[id^="refusal-"]')) {
            if (span.textContent) {
                refusals[span.id.slice('refusal-'.length)] = span.textContent;
            }
        }
        const cells = (id) => Object.fromEntries([...document.querySelectorAll('#' + id + ' td.p')].map((td) => [td.dataset.name, td.textContent]));
        const fields = Object.fromEntries([...document.querySelectorAll('#fields input, #fields select')].map((f) => [f.name, f.value]));
        return {
            state: text('state'),
            stateClass: document.getElementById('state').className,
            figuresShown: !document.getElementById('figures').classList.contains('hidden'),
            above: text('p-above'), at: text('p-at'), below: text('p-below'),
            expectedLoss: text('expected-loss'), expectedLabel: text('expected-label'),
            houseEdge: text('house-edge'),
            outcomes: cells('outcomes'), stopReasons: cells('stop-reasons'),
            refusals, fields,
            search: location.search,
            logState: text('log-state'),
            gridState: text('grid-state'),
            gridCells: window.oddsPage.gridCells ? window.oddsPage.gridCells() : null,
            sessionState: text('session-state'),
            sessionAhead: document.getElementById('session-state').dataset.ahead || null,
            sessionRefusal: text('session-refusal'),
            sessionShown: !document.getElementById('session-section').classList.contains('hidden'),
            answers: window.oddsPage.timing.answers,
            timing: window.oddsPage.timing,
        };
    });
}

async function answers(page) {
    return page.evaluate(() => (window.oddsPage ? window.oddsPage.timing.answers : 0));
}

async function waitForAnswer(page, before) {
    await page.waitForFunction((n) => window.oddsPage && window.oddsPage.timing.answers > n
        && !document.body.dataset.busy, before, { timeout: 120000 });
}

async function main() {
    const [executablePath, pageFile, stepsJson] = process.argv.slice(2);
    const spec = JSON.parse(stepsJson);
    const folder = pathToFileURL(path.dirname(path.resolve(pageFile))).href + '/';
    const browser = await chromium.launch({ executablePath, headless: true });
    const seen = { scriptErrors: [], requests: [], outside: [], reads: {} };
    try {
        const context = await browser.newContext({ viewport: { width: 1280, height: 1500 }, offline: true });
        const page = await context.newPage();
        page.on('pageerror', (error) => seen.scriptErrors.push(String(error)));
        page.on('console', (message) => {
            if (message.type() === 'error') {
                seen.scriptErrors.push(message.text());
            }
        });
        const record = (request) => {
            const url = request.url();
            seen.requests.push(url);
            if (!(url.startsWith(folder) || url.startsWith('blob:') || url.startsWith('data:'))) {
                seen.outside.push(url);
            }
        };
        context.on('request', record);
        page.on('worker', (worker) => seen.requests.push('worker ' + worker.url()));
        const base = pathToFileURL(path.resolve(pageFile)).href;
        for (const step of spec.steps) {
            if (step.open !== undefined) {
                await page.goto(base + step.open, { waitUntil: 'load' });
                await waitForAnswer(page, 0);
            } else if (step.fill || step.select || step.fill_nowait) {
                const [name, value] = step.fill || step.select || step.fill_nowait;
                const before = await answers(page);
                if (step.select) {
                    await page.selectOption('#field-' + name, value);
                } else {
                    await page.fill('#field-' + name, value);
                }
                if (!step.fill_nowait) {
                    await waitForAnswer(page, before);
                }
            } else if (step.wait_busy) {
                await page.waitForFunction(() => document.body.dataset.busy === '1', null, { timeout: 60000 });
            } else if (step.log !== undefined) {
                await page.fill('#log-text', step.log);
                await page.evaluate(() => { document.getElementById('log-state').textContent = ''; });
                await page.click('#log-draw');
                await page.waitForFunction(() => document.getElementById('log-state').textContent !== '', null, { timeout: 120000 });
            } else if (step.grid) {
                await page.click('#grid-start');
                await page.waitForFunction(() => document.getElementById('grid-state').dataset.done === '1'
                    || /^Cannot|refused/.test(document.getElementById('grid-state').textContent), null, { timeout: 600000 });
            } else if (step.session !== undefined) {
                const before = await page.evaluate(() => document.getElementById('session-state').dataset.done || '0');
                await page.fill('#session-runs', step.session);
                await page.waitForFunction((b) => (document.getElementById('session-state').dataset.done || '0') !== b,
                    before, { timeout: 120000 });
            } else if (step.read) {
                seen.reads[step.read] = await shown(page);
            }
        }
        if (spec.screenshot) {
            await page.screenshot({ path: spec.screenshot, fullPage: true });
        }
    } finally {
        await browser.close();
    }
    process.stdout.write(JSON.stringify(seen));
}

main().catch((error) => {
    process.stderr.write(String(error && error.stack || error) + '\n');
    process.exit(1);
});
