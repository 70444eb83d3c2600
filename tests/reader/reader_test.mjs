// Judges the program the way its users see a model: each model is rescaled by the real
// program at several factor sets, the original and the result are loaded with a real RWX reader
// (three-rwx-loader, flattened into one mesh), and the result must be the original times the
// factors: every position, and every triangle facing out, its normal from its vertex order
// along S^-T times the original's. Each model is also given a size of 1 on every axis, and
// must come back from the reader that size within 1e-4; a fixture with Rotate lines, a size
// far from its own as well.
//
// The first model also goes through the program zipped, and comes out of an archive unzipped
// with the reader's own fflate.
//
// Usage: node reader_test.mjs <quendivar> <reader node_modules> <model folder>...
// Exits 77 (skipped) when the reader is not installed, saying why on a line "skipped: <reason>",
// which ctest prints after its summary; a model folder that does not exist is passed over with
// a message, as the test still judges the other folders' models.
import { spawnSync } from 'node:child_process';
import {
    existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync,
    writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const SKIPPED = 77;
const [program, modules, ...folders] = process.argv.slice(2);

const FACTOR_SETS = [
    [2, 2, 2],
    [-1, 1, 1],
    [1, -1, 1],
    [1, 1, -1],
    [-1, -1, -1],
    [2, 3, 0.5],
    [2, -1, 0.5],
];

const readerPath = join(modules ?? '', 'three-rwx-loader', 'src', 'RWXLoader.js');
if (!existsSync(readerPath)) {
    console.log(`skipped: the RWX reader is not installed in ${modules}` +
        ' (npm install --prefix <folder> three-rwx-loader three fflate)');
    process.exit(SKIPPED);
}
// Textures are never drawn here; the reader starts loading them through the browser's
// document, so it gets one whose images never load.
globalThis.document = {
    createElementNS: () => ({ style: {}, addEventListener() {}, removeEventListener() {} }),
};
const { default: RWXLoader } = await import(pathToFileURL(readerPath).href);
// The reader's own ZIP code, with which it opens zipped models.
const { unzipSync, zipSync } = await import(
    pathToFileURL(join(modules, 'fflate', 'esm', 'index.mjs')).href);

// The model as the reader sees it: positions and triangles of one flattened mesh.
function load(text) {
    const loader = new RWXLoader();
    loader.setFlatten(true);
    let mesh = null;
    loader.parse('model', text, '.', (object) => { mesh = object; });
    const geometry = mesh.geometry;
    return {
        positions: Array.from(geometry.attributes.position.array),
        triangles: geometry.index ? Array.from(geometry.index.array) : [],
    };
}

// Rescales the model at the factors (or other answers); zipped, when asked, as an archive
// named after it, into an archive unzipped again here. Returns the new model and what the
// program printed.
function rescale(model, factors, zipped = false) {
    const folder = mkdtempSync(join(tmpdir(), 'quendivar-reader-'));
    try {
        let original = model;
        if (zipped) {
            original = join(folder, 'model.zip');
            writeFileSync(original, zipSync({ 'model.rwx': readFileSync(model) }));
        }
        const made = join(folder, zipped ? 'scaled.zip' : 'scaled.rwx');
        const answers = `${original}\ny\n${made}\ny\n${factors.join('\n')}\n`;
        const run = spawnSync(resolve(program), [], { cwd: folder, input: answers });
        if (run.status !== 0) {
            throw new Error(`the program ended with ${run.status}: ${run.error ?? run.stdout}`);
        }
        const bytes = zipped ? unzipSync(readFileSync(made))['scaled.rwx'] : readFileSync(made);
        return { text: Buffer.from(bytes).toString('latin1'), printed: run.stdout.toString() };
    } finally {
        rmSync(folder, { recursive: true, force: true });
    }
}

const point = (positions, i) => [positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]];
const minus = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a, b) =>
    [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
const length = (a) => Math.sqrt(dot(a, a));
// Single precision and eight decimals, through a few transforms.
const close = (a, b) => a.every((v, k) => Math.abs(v - b[k]) <= 1e-4 + 1e-5 * Math.abs(b[k]));

function normal(positions, triangles, t) {
    const [a, b, c] = [0, 1, 2].map((k) => point(positions, triangles[3 * t + k]));
    return cross(minus(b, a), minus(c, a));
}

// Compares the rescaled model with the original; returns what is wrong, or an empty list.
function compare(before, after, factors) {
    const wrong = [];
    const count = before.positions.length / 3;
    if (after.positions.length !== before.positions.length ||
        after.triangles.length !== before.triangles.length) {
        return [`${after.positions.length / 3} positions and ${after.triangles.length / 3}` +
            ` triangles, the original has ${count} and ${before.triangles.length / 3}`];
    }
    const expected = [];
    for (let i = 0; i < count; i++) {
        expected.push(point(before.positions, i).map((v, k) => v * factors[k]));
    }
    // Each position of the result, as a point of the original: the same vertex, or, where a
    // primitive was turned to mirror it, another vertex at the expected place.
    const pointOf = [];
    const firstAt = (p) => expected.findIndex((q) => close(p, q));
    for (let i = 0; i < count; i++) {
        const p = point(after.positions, i);
        const found = close(p, expected[i]) ? firstAt(expected[i]) : firstAt(p);
        if (found < 0) {
            wrong.push(`position ${i} is ${p}, expected ${expected[i]}`);
        }
        pointOf.push(found);
    }
    if (wrong.length > 0) {
        return wrong.slice(0, 5);
    }
    const originalPoint = [];
    for (let i = 0; i < count; i++) {
        originalPoint.push(firstAt(expected[i]));
    }
    const originals = [];
    for (let t = 0; t < before.triangles.length / 3; t++) {
        const points = [0, 1, 2].map((k) => originalPoint[before.triangles[3 * t + k]]);
        const n = normal(before.positions, before.triangles, t);
        originals.push({ points, facing: n.map((v, k) => v / factors[k]) });
    }
    for (let t = 0; t < after.triangles.length / 3; t++) {
        const n = normal(after.positions, after.triangles, t);
        if (length(n) < 1e-9) {
            continue;
        }
        const points = [0, 1, 2].map((k) => pointOf[after.triangles[3 * t + k]]);
        // The original triangle on the same points, or, where the reader cut a quad or a
        // polygon the other way, the one sharing most of them and lying most alike.
        let best = null;
        let bestShared = 0;
        let bestAlike = -1;
        for (const original of originals) {
            const shared = points.filter((p) => original.points.includes(p)).length;
            const alike = Math.abs(dot(n, original.facing)) / (length(n) * length(original.facing) || 1);
            if (shared > bestShared || (shared === bestShared && alike > bestAlike)) {
                best = original;
                bestShared = shared;
                bestAlike = alike;
            }
        }
        if (best === null || length(best.facing) < 1e-12) {
            continue;
        }
        if (dot(n, best.facing) <= 0) {
            wrong.push(`triangle ${t} (${points}) faces in`);
        }
    }
    return wrong.slice(0, 5);
}

// Sizes: each model is given "=1" on every axis and must come back that size from the reader,
// round primitives and all, as the program measures the points the reader draws. The reader
// draws ten of its own units per model unit.
const MEASURES = ['wide', 'tall', 'deep'];
const SAID = /The model is (\S+) (wide|tall|deep), so that is a factor of \S+/g;

// The extent of the reader's positions along each axis, in model units.
function extent(positions) {
    return [0, 1, 2].map((k) => {
        let low = Infinity;
        let high = -Infinity;
        for (let i = k; i < positions.length; i += 3) {
            low = Math.min(low, positions[i]);
            high = Math.max(high, positions[i]);
        }
        return (high - low) / 10;
    });
}

// The extents the program said it measured, by axis; null where it could use none.
function said(printed) {
    const extents = [null, null, null];
    for (const [, size, measure] of printed.matchAll(SAID)) {
        extents[MEASURES.indexOf(measure)] = Number(size);
    }
    return extents;
}

const SIZED = ['=1', '=1', '=1'];
// Single precision through a few transforms, and four significant digits said.
const SIZED_WITHIN = 1e-4;
const SAID_WITHIN = 5e-4;

// Gives the model a size of 1 on every axis and compares what the reader finds with that;
// returns what is wrong. An axis the program could not measure must be left as it was.
function compareSized(model, before) {
    const sized = rescale(model, SIZED);
    const measured = said(sized.printed);
    const original = extent(before.positions);
    const found = extent(load(sized.text).positions);
    const wrong = [];
    for (let k = 0; k < 3; k++) {
        const axis = MEASURES[k];
        if (measured[k] === null) {
            if (Math.abs(found[k] - original[k]) > 1e-5 * (1 + original[k])) {
                wrong.push(`not measured ${axis}, yet ${found[k]} against ${original[k]}`);
            }
        } else if (Math.abs(found[k] - 1) > SIZED_WITHIN ||
            Math.abs(measured[k] - original[k]) > SAID_WITHIN * original[k]) {
            wrong.push(`said ${measured[k]} ${axis} where the reader finds ${original[k]};` +
                ` sized, the reader finds ${found[k]}`);
        }
    }
    return wrong;
}

// A size far from the model's own: the Scale lines around each Rotate must give back their
// factors, or the rotated parts come out another size. Each fixture with Rotate lines and no
// round primitive is made 99999999 wide and must come back from the reader that wide, its
// height and depth as they were.
const FAR = 99999999;
const ROTATE = /^[ \t]*rotate[ \t]/im;
const ROUND_PRIMITIVE = /^[ \t]*(cone|cylinder|disc|hemisphere|sphere)[ \t]/im;

function compareFar(model, before) {
    const found = extent(load(rescale(model, [`=${FAR}`, 1, 1]).text).positions);
    const original = extent(before.positions);
    const wrong = [];
    if (Math.abs(found[0] - FAR) > 1e-4 * FAR) {
        wrong.push(`sized ${FAR} wide, the reader finds ${found[0]}`);
    }
    for (const k of [1, 2]) {
        if (Math.abs(found[k] - original[k]) > 1e-4 * original[k]) {
            wrong.push(`${MEASURES[k]} ${found[k]}, the original ${original[k]}`);
        }
    }
    return wrong;
}

function modelsIn(folder) {
    const found = [];
    for (const name of readdirSync(folder)) {
        const path = join(folder, name);
        if (statSync(path).isDirectory()) {
            found.push(...modelsIn(path));
        } else if (/\.rwx$/i.test(name)) {
            found.push(path);
        }
    }
    return found.sort();
}

let failed = 0;
let checked = 0;
for (const folder of folders) {
    if (!existsSync(folder)) {
        console.log(`not read: no models in ${folder} (the folder is not there)`);
        continue;
    }
    for (const model of modelsIn(folder)) {
        const name = relative(resolve(folder, '..'), model);
        const before = load(readFileSync(model, 'latin1'));
        if (before.positions.length === 0) {
            console.log(`FAIL ${name}: the reader finds no geometry in the original`);
            failed++;
            continue;
        }
        // The first model goes through an archive too, at the last factor set.
        const runs = FACTOR_SETS.map((factors) => [factors, false]);
        if (checked === 0) {
            runs.push([FACTOR_SETS[FACTOR_SETS.length - 1], true]);
        }
        for (const [factors, zipped] of runs) {
            let wrong;
            try {
                wrong = compare(before, load(rescale(resolve(model), factors, zipped).text),
                    factors);
            } catch (error) {
                wrong = [String(error)];
            }
            checked++;
            if (wrong.length > 0) {
                failed++;
                const how = zipped ? ', zipped' : '';
                console.log(`FAIL ${name} at ${factors.join(' ')}${how}:\n  ${wrong.join('\n  ')}`);
            }
        }
        let sizedWrong;
        try {
            sizedWrong = compareSized(resolve(model), before);
        } catch (error) {
            sizedWrong = [String(error)];
        }
        checked++;
        if (sizedWrong.length > 0) {
            failed++;
            console.log(`FAIL ${name} at ${SIZED.join(' ')}:\n  ${sizedWrong.join('\n  ')}`);
        }
        const text = readFileSync(model, 'latin1');
        const far = folder === folders[0] && ROTATE.test(text) && !ROUND_PRIMITIVE.test(text);
        if (far) {
            let wrong;
            try {
                wrong = compareFar(resolve(model), before);
            } catch (error) {
                wrong = [String(error)];
            }
            checked++;
            if (wrong.length > 0) {
                failed++;
                console.log(`FAIL ${name} at =${FAR} 1 1:\n  ${wrong.join('\n  ')}`);
            }
        }
        console.log(`checked ${name}: ${before.positions.length / 3} positions,` +
            ` ${before.triangles.length / 3} triangles, ${FACTOR_SETS.length} factor sets` +
            ` and a size${far ? `, and a size of ${FAR}` : ''}`);
    }
}
console.log(`${checked - failed} of ${checked} model and factor runs read back as expected`);
process.exit(failed > 0 ? 1 : 0);
