// Every GitHub Actions workflow of the project, read by GitHub's own parser (@actions/workflow-parser):
// the schema, the expressions and the jobs' dependencies. A few broken copies show that the
// parser, as loaded here, does report what it finds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { register } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

register('./json-modules.mjs', import.meta.url);
const { parseWorkflow, convertWorkflowTemplate, NoOperationTraceWriter } = await import('@actions/workflow-parser');

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const folder = path.join(root, '.github', 'workflows');
const files = fs.readdirSync(folder).filter((name) => /\.ya?ml$/.test(name));

async function problems(name, content) {
  const parsed = parseWorkflow({ name, content }, new NoOperationTraceWriter());
  const found = parsed.context.errors.getErrors().map((error) => error.message);
  if (parsed.value === undefined) return found;
  const template = await convertWorkflowTemplate(parsed.context, parsed.value);
  // The conversion reports into the same context and also lists its findings in the template.
  const all = new Set([...found, ...parsed.context.errors.getErrors().map((error) => error.message)]);
  for (const error of template.errors ?? []) all.add(error.Message);
  return [...all];
}

test('the project has workflows', () => {
  assert.ok(files.includes('windows.yml'), `workflows: ${files.join(', ')}`);
});

for (const file of files) {
  test(`${file} passes GitHub's workflow parser`, async () => {
    const content = fs.readFileSync(path.join(folder, file), 'utf8');
    assert.deepEqual(await problems(file, content), []);
  });
}

test('the parser reports broken copies of windows.yml', async () => {
  const original = fs.readFileSync(path.join(folder, 'windows.yml'), 'utf8');
  const cases = [
    { what: 'a misspelt key', from: 'runs-on: windows-latest', to: 'run-on: windows-latest', says: /Unexpected value 'run-on'/ },
    { what: 'an unknown job', from: 'needs: build', to: 'needs: bulid', says: /unknown job 'bulid'/ },
    { what: 'an unknown context', from: 'VELMORA_STANDIN_WSL_LISTING: velmora', to: 'VELMORA_STANDIN_WSL_LISTING: ${{ secret.listing }}', says: /Unrecognized named-value: 'secret'/ },
    { what: 'a step with neither run nor uses', from: '      - uses: actions/checkout@v4\n      - uses: actions/download-artifact@v4', to: '      - checkout: true\n      - uses: actions/download-artifact@v4', says: /Unexpected value 'checkout'/ },
  ];
  for (const { what, from, to, says } of cases) {
    assert.ok(original.includes(from), `${what}: windows.yml no longer holds ${JSON.stringify(from)}`);
    const found = await problems('windows.yml', original.replace(from, to));
    assert.ok(found.some((message) => says.test(message)), `${what}: ${JSON.stringify(found)}`);
  }
});
