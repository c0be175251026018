// Module hooks for GitHub's workflow parser, which imports its JSON schemas the way bundlers
// read them, without the import attribute that Node asks for: such an import is read as JSON.
export async function load(url, context, nextLoad) {
  if (url.endsWith('.json') && context.importAttributes?.type === undefined) {
    return nextLoad(url, { ...context, importAttributes: { ...context.importAttributes, type: 'json' } });
  }
  return nextLoad(url, context);
}
