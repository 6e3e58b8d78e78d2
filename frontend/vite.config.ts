// The front end's build: frontend/index.html and the sources under src/ go to
// dist/ in the layout the embedded asset table expects. The entry page, the
// boot script and the icon (public/) keep their names at the root; everything
// else lies under /assets/ as "<name>-<8-character hash>.<ext>". The bridge
// client is a second entry, so it stays one self-contained file that keeps
// its export names (the window tests load it on its own).
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

// Packages the first paint must not wait for: the editor's and the grids'.
// They belong in the chunks that components/lazyViews.tsx loads after it.
const HEAVY_PACKAGES = /\/node_modules\/(@codemirror|@lezer|@glideapps)\//;

// Fails the build when the output leaves the layout the asset table and the
// window tests rely on, or when the entry chunk takes in a heavy package
// (some module on the entry's side imported the editor or a grid directly).
function checkLayout(): Plugin {
  return {
    name: "orvane-check-layout",
    apply: "build",
    generateBundle(_options, bundle) {
      const hashed = /^assets\/[A-Za-z0-9_.-]+-[A-Za-z0-9_-]{8}\.[a-z0-9]+$/;
      let bridgeFound = false;
      for (const [fileName, output] of Object.entries(bundle)) {
        if (fileName !== "index.html" && !hashed.test(fileName)) this.error(`unexpected output name: ${fileName}`);
        if (output.type !== "chunk") continue;
        if (output.isEntry && output.name === "index") {
          const heavy = Object.keys(output.modules).filter((id) => HEAVY_PACKAGES.test(id));
          if (heavy.length > 0) {
            this.error(
              `the entry chunk takes in ${heavy[0]} (${heavy.length} such modules): import the view through components/lazyViews.tsx`,
            );
          }
        }
        if (output.isEntry && output.name === "bridge") {
          bridgeFound = true;
          if (output.imports.length > 0 || output.dynamicImports.length > 0) {
            this.error(`the bridge client must not import other chunks: ${output.imports.join(", ")}`);
          }
        }
      }
      if (!bridgeFound) this.error("no bridge client chunk");
    },
  };
}

export default defineConfig({
  base: "/",
  plugins: [checkLayout()],
  publicDir: "public",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    // Everything is served from the embedded table: no inline data addresses
    // for scripts, and no preload helper that injects code.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    target: "es2022",
    reportCompressedSize: false,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      input: {
        index: here("./index.html"),
        bridge: here("./src/bridge/client.ts"),
      },
      preserveEntrySignatures: "allow-extension",
      output: {
        entryFileNames: "assets/[name]-[hash:8].js",
        chunkFileNames: "assets/[name]-[hash:8].js",
        assetFileNames: "assets/[name]-[hash:8][extname]",
      },
    },
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts"],
  },
});
