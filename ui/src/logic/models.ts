// How model names and providers are shown.

const kZenFree = new Set([
  'big-pickle',
  'deepseek-v4-flash-free',
  'laguna-s2.1-free',
  'mimo-v2.5-free',
  'hy3-free',
  'nemotron-3-ultra-free',
  'north-mini-code-free',
]);

export function normalizeProvider(provider: string): string {
  const p = provider.trim();
  return p === '' || p === 'opencode' ? 'opencode_go' : p;
}

// The one label of a model name, used by every model selector.
export function modelLabel(provider: string, model: string): string {
  if (normalizeProvider(provider) !== 'opencode_zen') return model;
  return `${model}${kZenFree.has(model) ? '（無料）' : '（有料）'}`;
}

export function providerLabel(provider: string): string {
  switch (provider) {
    case 'local_llm':
      return 'Local LLM';
    case 'opencode_zen':
      return 'OpenCode Zen';
    case 'opencode_go':
    case 'opencode':
      return 'OpenCode Go';
    case '':
      return '—';
    default:
      return provider;
  }
}
