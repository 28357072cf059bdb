// Reads settings with the page's engine in node, without a browser and
// without computing: for each query, what the page would refuse or play.
//
//   node read_texts.js ENGINE_SCRIPT QUERIES_JSON_FILE
const path = require('path');
const fs = require('fs');

const [engineScript, queriesFile] = process.argv.slice(2);
require(path.resolve(engineScript))().then((engine) => {
    const queries = JSON.parse(fs.readFileSync(queriesFile, 'utf8'));
    process.stdout.write(JSON.stringify(queries.map((q) => JSON.parse(engine.read(q)))));
});
