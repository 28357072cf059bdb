// The page's worker: the odds engine (VelmoraOdds, emscripten's module above)
// answering one question at a time. The page ends a worker whose answer it no
// longer wants and starts another, so nothing here checks for cancelling.
'use strict';

const engineReady = VelmoraOdds();

function answerOf(query) {
    return JSON.parse(engine.answer(query));
}

let engine = null;

const work = {
    answer(message) {
        return { result: answerOf(message.query) };
    },
    along(message) {
        return { result: JSON.parse(engine.along(message.query, message.log, message.name)) };
    },
    // Asked only of an engine whose info() says it has sessions.
    session(message) {
        return { result: JSON.parse(engine.session(message.query, message.runs)) };
    },
    // The advisor's grid for one base unit: every batches and divisor, one
    // setting after another, each answer posted as it comes.
    grid(message) {
        const total = message.batches.length * message.divisors.length;
        let done = 0;
        for (const batches of message.batches) {
            for (const divisor of message.divisors) {
                const query = Object.assign({}, message.query, { batches: String(batches), divisor: String(divisor), brief: true });
                const result = answerOf(query);
                done += 1;
                postMessage({ type: 'grid-cell', id: message.id, batches, divisor, result, done, total });
            }
        }
        return { done, total };
    },
};

onmessage = async (event) => {
    const message = event.data;
    engine = await engineReady;
    if (message.type === 'hello') {
        postMessage({ type: 'ready', info: JSON.parse(engine.info()) });
        return;
    }
    const started = performance.now();
    let reply;
    try {
        reply = work[message.type](message);
    } catch (error) {
        reply = { result: { cannot: 'the engine failed: ' + String(error) } };
    }
    postMessage(Object.assign({ type: message.type, id: message.id, ms: performance.now() - started }, reply));
};
