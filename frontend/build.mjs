// Builds the front end's output folder, frontend/dist, from frontend/src.
//
// Files at the root of src (the entry page, the boot script, the icon) keep
// their names. Files under src/assets/ are renamed to
// "<base>-<8-character content hash>.<ext>", so a changed file never hides
// behind an old name, and every reference to them ("/assets/<name>" in any
// file, "./<name>" between assets) is rewritten to the new name. A file is
// hashed after its own references were rewritten, so a change to an imported
// module also renames its importers.
//
// Plain Node 20, no dependencies:  node build.mjs [--out <folder>]

import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { dirname, join, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";

const frontendDir = dirname(fileURLToPath(import.meta.url));
const sourceDir = join(frontendDir, "src");
const assetsDir = join(sourceDir, "assets");

function parseArguments(argv) {
  let outDir = join(frontendDir, "dist");
  for (let index = 0; index < argv.length; index++) {
    if (argv[index] === "--out" && index + 1 < argv.length) outDir = argv[++index];
    else throw new Error(`unknown argument: ${argv[index]}`);
  }
  return { outDir };
}

function listFiles(dir) {
  const files = [];
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) files.push(...listFiles(path));
    else files.push(path);
  }
  return files;
}

// Letters, digits, "_" and "-" only.
function contentHash(bytes) {
  return createHash("sha256").update(bytes).digest("base64url").slice(0, 8);
}

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// A quoted reference to an asset: "/assets/<name>" from anywhere, or
// "./<name>" between files of the assets folder.
function referencePattern(name) {
  return new RegExp(`(["'])(/assets/|\\./)${escapeRegExp(name)}\\1`, "g");
}

function isText(path) {
  return /\.(html|js|mjs|css|svg|json)$/.test(path);
}

function rewriteReferences(text, renamed) {
  for (const [name, hashedName] of renamed) {
    text = text.replace(referencePattern(name), (_, quote, prefix) => `${quote}${prefix}${hashedName}${quote}`);
  }
  return text;
}

function build({ outDir }) {
  const assetNames = readdirSync(assetsDir).sort();
  for (const name of assetNames) {
    if (statSync(join(assetsDir, name)).isDirectory()) throw new Error(`nested folder in src/assets: ${name}`);
  }

  // Which assets each asset refers to, so that dependencies are named first.
  const sources = new Map();
  for (const name of assetNames) {
    const path = join(assetsDir, name);
    sources.set(name, isText(path) ? readFileSync(path, "utf8") : readFileSync(path));
  }
  const dependsOn = new Map();
  for (const [name, source] of sources) {
    const references = typeof source === "string" ? assetNames.filter((other) => other !== name && referencePattern(other).test(source)) : [];
    dependsOn.set(name, references);
  }

  const renamed = new Map();
  const outputs = new Map();
  while (renamed.size < assetNames.length) {
    const ready = assetNames.filter((name) => !renamed.has(name) && dependsOn.get(name).every((other) => renamed.has(other)));
    if (ready.length === 0) throw new Error("assets refer to each other in a cycle");
    for (const name of ready) {
      const source = sources.get(name);
      const bytes = typeof source === "string" ? Buffer.from(rewriteReferences(source, renamed)) : source;
      const dot = name.lastIndexOf(".");
      const hashedName = `${name.slice(0, dot)}-${contentHash(bytes)}${name.slice(dot)}`;
      renamed.set(name, hashedName);
      outputs.set(`assets/${hashedName}`, bytes);
    }
  }

  for (const path of listFiles(sourceDir)) {
    const key = relative(sourceDir, path).split(sep).join("/");
    if (key.startsWith("assets/")) continue;
    outputs.set(key, isText(path) ? Buffer.from(rewriteReferences(readFileSync(path, "utf8"), renamed)) : readFileSync(path));
  }

  // Start from an empty folder: a stale file would otherwise be packed too.
  rmSync(outDir, { recursive: true, force: true });
  for (const [key, bytes] of outputs) {
    const target = join(outDir, ...key.split("/"));
    mkdirSync(dirname(target), { recursive: true });
    writeFileSync(target, bytes);
  }

  const entryPage = outputs.get("index.html").toString("utf8");
  for (const kind of ["js", "css"]) {
    if (!new RegExp(`/assets/index-[A-Za-z0-9_-]{8}\\.${kind}`).test(entryPage)) {
      throw new Error(`index.html does not refer to the hashed entry ${kind} file`);
    }
  }
}

try {
  build(parseArguments(process.argv.slice(2)));
} catch (error) {
  console.error(`frontend build failed: ${error.message}`);
  process.exit(1);
}
