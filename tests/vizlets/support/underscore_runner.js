// Runs each case's Underscore template on its data with Debian's Underscore,
// as a peer to compare the template executor against.
// usage: node underscore_runner.js <underscore.js> <cases.json> <out.json>
// cases.json: [{"template": text, "data": JSON text}, ...]
// out.json: [produced text or null when the template threw, ...]
'use strict';
const fs = require('fs');
const _ = require(process.argv[2]);
const cases = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));
const out = cases.map((c) => {
    try {
        const produced = _.template(c.template)(JSON.parse(c.data));
        return typeof produced === 'string' ? produced : null;
    } catch (e) {
        return null;
    }
});
fs.writeFileSync(process.argv[4], JSON.stringify(out));
