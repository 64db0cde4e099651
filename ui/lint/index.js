// typescript-eslint, resolved from this package so that its parser loads the TypeScript beside it
// rather than the page's.
export { default } from 'typescript-eslint';
