// @vitest-environment node
// The folders of src/ stand one above the other: a module imports only from its own folder or from
// folders below it, folders never depend on each other in a circle, and no two modules import each
// other along any path. Tests, src/test/ and the fixtures that import them may reach any floor; what
// main.tsx loads may not import them.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, test } from "vitest";

/** Top to bottom; a top-level file counts as a folder of its own name (main.tsx is "main"). */
const floors: string[][] = [
  ["main"],
  ["app"],
  ["account", "messenger", "channels", "library", "tasks", "calendar", "meetings", "notifications", "automation", "updates", "frame"],
  ["workspace"],
  ["chat", "calls", "api", "ui", "signin", "settings", "documents", "links"],
  ["shell", "i18n", "config"],
];

type Graph = Map<string, string[]>;

const root = resolve(__dirname);

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(entry.name) && !entry.name.endsWith(".d.ts") ? [relative(root, path)] : [];
  });
}

function resolveImport(from: string, specifier: string): string | null {
  const base = join(dirname(from), specifier.replace(/\?.*$/, ""));
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) {
    const path = join(root, candidate);
    if (existsSync(path) && statSync(path).isFile()) return candidate;
  }
  return null;
}

const importPatterns = [
  /^[ \t]*(?:import|export)\b[^;'"`]*?\bfrom\s*["']([^"'\n]+)["']/gm,
  /^[ \t]*import\s*["']([^"'\n]+)["']/gm,
  /\bimport\s*\(\s*["']([^"'\n]+)["']\s*\)/g,
];

/** What a module imports: static imports, `export … from` and `import()`; comment lines do not count. */
function importSpecifiers(source: string): string[] {
  const code = source.replace(/^[ \t]*(?:\/\/|\/\*|\*).*$/gm, "");
  return importPatterns.flatMap((pattern) => [...code.matchAll(pattern)].map((match) => match[1]));
}

/** The imports of relative paths, by module path under src/. */
function readImportGraph(): Graph {
  const graph: Graph = new Map();
  for (const file of sourceFiles(root)) {
    const targets: string[] = [];
    for (const fileName of importSpecifiers(readFileSync(join(root, file), "utf8"))) {
      if (!fileName.startsWith(".")) continue;
      const target = resolveImport(file, fileName);
      if (target === null) throw new Error(`${file}: cannot resolve "${fileName}"`);
      if (/\.tsx?$/.test(target)) targets.push(target);
    }
    graph.set(file, targets);
  }
  return graph;
}

const folderOf = (module: string) => module.split("/")[0].replace(/\.tsx?$/, "");

const isTestFile = (module: string) => /\.test\.tsx?$/.test(module) || module.startsWith("test/");

/** The modules main.tsx loads. */
function programOf(graph: Graph): Set<string> {
  const program = new Set<string>();
  for (const queue = ["main.tsx"]; queue.length > 0; ) {
    const module = queue.pop()!;
    if (program.has(module) || !graph.has(module)) continue;
    program.add(module);
    queue.push(...graph.get(module)!);
  }
  return program;
}

/** Tests, src/test/, and every module outside the program that imports one of them (fixtures for tests). */
function testCode(graph: Graph, program: Set<string>): Set<string> {
  const found = new Set([...graph.keys()].filter(isTestFile));
  for (let grew = true; grew; ) {
    grew = false;
    for (const [module, targets] of graph)
      if (!found.has(module) && !program.has(module) && targets.some((target) => found.has(target))) {
        found.add(module);
        grew = true;
      }
  }
  return found;
}

/** One circle per strongly connected part of the graph, written a → b → … → a. */
function cycles(graph: Graph): string[] {
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const found: string[] = [];
  let next = 0;
  const visit = (node: string) => {
    index.set(node, next);
    low.set(node, next++);
    stack.push(node);
    onStack.add(node);
    for (const target of graph.get(node) ?? []) {
      if (!index.has(target)) {
        visit(target);
        low.set(node, Math.min(low.get(node)!, low.get(target)!));
      } else if (onStack.has(target)) low.set(node, Math.min(low.get(node)!, index.get(target)!));
    }
    if (low.get(node) !== index.get(node)) return;
    const part = new Set<string>();
    for (let member = ""; member !== node; ) {
      member = stack.pop()!;
      onStack.delete(member);
      part.add(member);
    }
    const self = (graph.get(node) ?? []).includes(node);
    if (part.size > 1 || self) found.push(circleThrough(graph, node, part).join(" → "));
  };
  for (const node of graph.keys()) if (!index.has(node)) visit(node);
  return found;
}

/** The shortest way from start back to start inside one strongly connected part. */
function circleThrough(graph: Graph, start: string, part: Set<string>): string[] {
  const previous = new Map<string, string>();
  const queue = [start];
  while (queue.length > 0) {
    const node = queue.shift()!;
    for (const target of graph.get(node) ?? []) {
      if (!part.has(target)) continue;
      if (target === start) {
        const path: string[] = [];
        for (let at = node; at !== start; at = previous.get(at)!) path.unshift(at);
        return [start, ...path, start];
      }
      if (!previous.has(target) && target !== start) {
        previous.set(target, node);
        queue.push(target);
      }
    }
  }
  return [start, start];
}

/** Every broken rule of the layering, one line each. */
function layeringFaults(graph: Graph, order: string[][]): string[] {
  const floorOf = new Map(order.flatMap((names, floor) => names.map((name) => [name, floor] as const)));
  const program = programOf(graph);
  const tests = testCode(graph, program);
  const faults: string[] = [];
  const folders = new Set([...graph.keys()].filter((module) => !tests.has(module)).map(folderOf));
  for (const folder of [...folders].sort())
    if (!floorOf.has(folder)) faults.push(`${folder}/ stands on no floor: add it to the floors`);
  for (const name of floorOf.keys()) if (!folders.has(name)) faults.push(`the floors name ${name}, which holds no module`);

  const folderGraph: Graph = new Map();
  for (const [module, targets] of graph) {
    if (program.has(module))
      for (const target of targets) if (tests.has(target)) faults.push(`${module} imports test code ${target}`);
    if (tests.has(module)) continue;
    const from = folderOf(module);
    for (const target of targets) {
      if (tests.has(target)) continue;
      const to = folderOf(target);
      if (from === to) continue;
      const edges = folderGraph.get(from) ?? [];
      if (!edges.includes(to)) folderGraph.set(from, [...edges, to]);
      const [above, below] = [floorOf.get(from), floorOf.get(to)];
      if (above !== undefined && below !== undefined && below < above)
        faults.push(`${module} imports ${target}: ${from}/ (floor ${above}) stands below ${to}/ (floor ${below})`);
    }
  }
  for (const circle of cycles(folderGraph)) faults.push(`folders depend on each other: ${circle}`);
  for (const circle of cycles(graph)) faults.push(`modules import each other: ${circle}`);
  return faults;
}

describe("the layering of src/", () => {
  test("every import runs down or sideways, and nothing imports itself back", () => {
    expect(layeringFaults(readImportGraph(), floors)).toEqual([]);
  });

  test("imports are read from every form, not from comments", () => {
    const load = "import"; // spelled apart, so that this file's own imports stay what they are
    const source = [
      'import { a, type B } from "./a";',
      "import type {",
      "  C,",
      '} from "../c";',
      'import "./styles.css";',
      'export * from "./d";',
      'export { e } from "./e";',
      "// import { f } from \"./f\";",
      ` * ${load}("./g") in a doc comment`,
      `const h = () => ${load}("./h");`,
      'const text = "no import here"; // from "./i"',
    ].join("\n");
    expect(importSpecifiers(source).sort()).toEqual(["../c", "./a", "./d", "./e", "./h", "./styles.css"]);
  });

  test("the check names the upward import, the folder circle and the module circle", () => {
    const graph: Graph = new Map([
      ["main.tsx", ["app/root.tsx", "side/x.ts"]],
      ["app/root.tsx", ["low/a.ts"]],
      ["app/other.ts", []],
      ["low/a.ts", ["low/b.ts"]],
      ["low/b.ts", ["app/other.ts"]],
      ["low/c.ts", ["low/d.ts"]],
      ["low/d.ts", ["low/c.ts"]],
      ["low/a.test.ts", ["app/root.tsx"]],
      ["low/fixture.ts", ["test/helper.ts"]],
      ["test/helper.ts", ["app/root.tsx"]],
      ["side/x.ts", ["low/fixture.ts"]],
      ["extra/e.ts", []],
    ]);
    expect(layeringFaults(graph, [["main"], ["app"], ["low", "side"], ["gone"]])).toEqual([
      "extra/ stands on no floor: add it to the floors",
      "the floors name gone, which holds no module",
      "low/b.ts imports app/other.ts: low/ (floor 2) stands below app/ (floor 1)",
      "low/fixture.ts imports test code test/helper.ts",
      "folders depend on each other: app → low → app",
      "modules import each other: low/c.ts → low/d.ts → low/c.ts",
    ]);
  });
});

/** The npm package a bare import names: its first segment, or the first two for a scoped one. */
const packageOf = (specifier: string) => specifier.split("/").slice(0, specifier.startsWith("@") ? 2 : 1).join("/");

describe("the product's dependencies", () => {
  test("are exactly the packages the program imports; test helpers stay among the dev dependencies", () => {
    const graph = readImportGraph();
    const imported = new Set<string>();
    for (const module of programOf(graph))
      for (const specifier of importSpecifiers(readFileSync(join(root, module), "utf8")))
        if (!specifier.startsWith(".")) imported.add(packageOf(specifier));
    const manifest = JSON.parse(readFileSync(join(root, "..", "package.json"), "utf8"));
    expect(Object.keys(manifest.dependencies).sort()).toEqual([...imported].sort());
  });
});
