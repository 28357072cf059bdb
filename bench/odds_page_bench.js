// Times the odds page in headless chromium, opened from disk: from a change
// of a field to its answer on the page, for the defaults and for the default
// session. Prints one JSON object for bench/bench_odds_page.py.
//
//   node bench/odds_page_bench.js CHROMIUM PAGE_FILE ROUNDS
const path = require('path');
const { pathToFileURL } = require('url');
const { chromium } = require(path.join(__dirname, '..', 'tests', 'browser', 'node_modules', 'playwright-core'));

async function main() {
    const [executablePath, pageFile, roundsText] = process.argv.slice(2);
    const rounds = Number(roundsText);
    const browser = await chromium.launch({ executablePath, headless: true });
    const out = { firstAnswerMs: null, defaults: [], engineMs: [], session: [], sessionEngineMs: [], sessionShown: false };
    try {
        const page = await (await browser.newContext({ offline: true })).newPage();
        const opened = Date.now();
        await page.goto(pathToFileURL(path.resolve(pageFile)).href + '?batches=7', { waitUntil: 'load' });
        await page.waitForFunction(() => window.oddsPage && window.oddsPage.timing.answers > 0, null, { timeout: 60000 });
        out.firstAnswerMs = Date.now() - opened;
        out.sessionShown = await page.isVisible('#session-section');
        for (let i = 0; i < rounds; i++) {
            for (const batches of ['5', '7']) {
                const before = await page.evaluate(() => window.oddsPage.timing.answers);
                await page.selectOption('#field-batches', batches);
                await page.waitForFunction((n) => window.oddsPage.timing.answers > n && !document.body.dataset.busy, before, { timeout: 60000 });
                if (batches === '5') {
                    const t = await page.evaluate(() => window.oddsPage.timing);
                    out.defaults.push(t.answeredMs);
                    out.engineMs.push(t.engineMs);
                    if (t.sessionMs !== null && t.sessionMs !== undefined) {
                        out.session.push(t.sessionMs);
                        out.sessionEngineMs.push(t.sessionEngineMs);
                    }
                }
            }
        }
    } finally {
        await browser.close();
    }
    process.stdout.write(JSON.stringify(out));
}

main().catch((error) => {
    process.stderr.write(String(error && error.stack || error) + '\n');
    process.exit(1);
});
