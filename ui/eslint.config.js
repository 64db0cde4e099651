// ESLint over the page's sources, tests and browser tests: the recommended JavaScript and
// typescript-eslint rules, without type information (the page's TypeScript 7 has no JavaScript
// API; typescript-eslint parses with the TypeScript of ./lint).
import js from '@eslint/js';
import globals from 'globals';
import tseslint from 'tarn-agent-ui-lint';

export default tseslint.config(
  // src/generated/ is written by a program, and checked against what it writes.
  { ignores: ['dist/', 'e2e-out/', 'lint/node_modules/', 'src/generated/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    languageOptions: { globals: globals.browser },
  },
  // The views reach the native side through the effects of src/app/ only.
  {
    files: ['src/components/**/*.{ts,tsx}'],
    rules: {
      '@typescript-eslint/no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: ['**/bridge', '**/bridge.*', '**/bridge/**'],
              allowTypeImports: true,
              message: 'Call an effect of src/app/ instead.',
            },
          ],
        },
      ],
      // The same for import() and for the native object itself, under any name it is reached by.
      'no-restricted-syntax': [
        'error',
        {
          selector: 'ImportExpression[source.value=/(^|\\x2F)bridge($|[.\\x2F])/]',
          message: 'Call an effect of src/app/ instead.',
        },
        {
          selector: 'MemberExpression[object.type="MetaProperty"][property.name=/^glob/]',
          message: 'Import the modules by name, so that their route is checked.',
        },
        {
          selector: 'ImportExpression[source.type!="Literal"]',
          message: 'Name the module of an import() by a plain string, so that its route is checked.',
        },
        {
          selector: 'MemberExpression[property.name="tarn"], MemberExpression[property.value="tarn"]',
          message: 'The native side is reached through the effects of src/app/ only.',
        },
        {
          selector: 'ObjectPattern > Property[key.name="tarn"]',
          message: 'The native side is reached through the effects of src/app/ only.',
        },
      ],
      'no-restricted-globals': [
        'error',
        { name: 'tarn', message: 'The native side is reached through the effects of src/app/ only.' },
      ],
    },
  },
  {
    files: ['**/*.{js,mjs}'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
