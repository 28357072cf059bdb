// Loads an installed host page in headless chromium, works its strategy
// dropdown and settings fields like a user, and prints what it saw as one
// JSON object for the Python test to judge.
//
//   node check_installed_page.js CHROMIUM PAGE_FILE SCREENSHOT_FILE

const { chromium } = require('playwright-core');
const { pathToFileURL } = require('url');

const CONTAINERS = ['pellum_ec_container', 'pellum_batches_container', 'pellum_divisor_container'];
const FIELDS = ['pellum_ec', 'pellum_batches', 'pellum_divisor'];

async function shown(page) {
    const result = {};
    for (const id of CONTAINERS) {
        result[id] = await page.isVisible('#' + id);
    }
    return result;
}

async function values(page) {
    const result = {};
    for (const id of FIELDS) {
        result[id] = await page.inputValue('#' + id);
    }
    return result;
}

async function batchesMessage(page, value) {
    await page.fill('#pellum_batches', value);
    return page.$eval('#pellum_batches', (field) => field.validationMessage);
}

async function main() {
    const [executablePath, pageFile, screenshotFile] = process.argv.slice(2);
    const browser = await chromium.launch({ executablePath, headless: true });
    const seen = { scriptErrors: [] };
    try {
        const page = await browser.newPage({ viewport: { width: 900, height: 720 } });
        page.on('pageerror', (error) => seen.scriptErrors.push(String(error)));
        page.on('console', (message) => {
            if (message.type() === 'error') {
                seen.scriptErrors.push(message.text());
            }
        });
        await page.goto(pathToFileURL(pageFile).href, { waitUntil: 'load' });

        seen.strategies = await page.$$eval('#option_menu_strategy option', (options) =>
            options.map((option) => ({ value: option.value, label: option.textContent })));
        seen.shownAtFirst = await shown(page);

        await page.selectOption('#option_menu_strategy', 'Velmora');
        seen.shownWithVelmora = await shown(page);
        seen.evenMessage = await batchesMessage(page, '4');
        seen.oddMessage = await batchesMessage(page, '5');
        await page.selectOption('#pellum_ec', 'odd');
        await page.fill('#pellum_divisor', '2.5');
        seen.valuesWithVelmora = await values(page);
        await page.click('#save_button');
        seen.saved = JSON.parse(await page.textContent('#saved_settings'));
        await page.screenshot({ path: screenshotFile, fullPage: true });

        await page.selectOption('#option_menu_strategy', 'Tiberlin');
        seen.shownWithTiberlin = await shown(page);
        seen.valuesWithTiberlin = await values(page);
        seen.tiberlinShown = await page.isVisible('#tiberlin_center_container');
    } finally {
        await browser.close();
    }
    process.stdout.write(JSON.stringify(seen) + '\n');
}

main().catch((error) => {
    process.stderr.write(String(error && error.stack ? error.stack : error) + '\n');
    process.exit(1);
});
