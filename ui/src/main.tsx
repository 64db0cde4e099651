import { render } from 'preact';
import 'katex/dist/katex.min.css';
import 'highlight.js/styles/github-dark.css';
import './styles.css';
import { installKeyboard } from './app/keyboard';
import { startup } from './app/startup';
import { installTooltips } from './app/tooltips';
import { AppShell } from './components/AppShell';
import { applyTheme } from './logic/theme';
import { createStore, installStore } from './store/store';

const store = installStore(createStore());
applyTheme(store.get().settings);
installKeyboard();
installTooltips();
render(<AppShell />, document.getElementById('root')!);
void startup();
