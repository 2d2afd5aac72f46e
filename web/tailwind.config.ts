import type { Config } from 'tailwindcss';
import colors from 'tailwindcss/colors';

const token = (name: string) => `rgb(var(--c-${name}) / <alpha-value>)`;
const TOKENS = ['page', 'canvas', 'soft', 'sec', 'line', 'line2', 'ink1', 'ink2', 'ink3', 'brand', 'brand-soft', 'ok', 'ok-soft', 'gate', 'gate-soft', 'danger', 'danger-soft'];
const SLATE = ['50', '100', '200', '300', '400', '500', '600', '700', '800', '900', '950'];

const config: Config = {
  content: ['./{app,ui,core,agent,workspace,research,browser,desktop,vision,backend,mcp,memory,vault}/**/*.{ts,tsx}'],
  darkMode: ['selector', '[data-theme="dark"]'],
  theme: {
    extend: {
      fontFamily: { sans: ['Inter', 'ui-sans-serif', 'system-ui', 'sans-serif'] },
      colors: {
        ...Object.fromEntries(TOKENS.map((name) => [name, token(name)])),
        // Screens written for a dark look use the slate scale; it follows the theme.
        slate: Object.fromEntries(SLATE.map((step) => [step, `rgb(var(--slate-${step}) / <alpha-value>)`])),
        // Their notes and warnings are amber-300 text: pale on dark, dark on light, readable on both.
        amber: { ...colors.amber, 300: 'rgb(var(--amber-300) / <alpha-value>)' },
      },
    },
  },
  plugins: [],
};
export default config;
