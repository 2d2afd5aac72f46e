import type { Config } from 'tailwindcss';

const config: Config = {
  content: ['./app/**/*.{ts,tsx}', './agent/**/*.{ts,tsx}', './vault/**/*.{ts,tsx}', './backend/**/*.{ts,tsx}',
    './tools/**/*.{ts,tsx}', './vision/**/*.{ts,tsx}', './memory/**/*.{ts,tsx}'],
  darkMode: 'class',
  theme: {
    extend: {
      fontFamily: { sans: ['Inter', 'ui-sans-serif', 'system-ui', 'sans-serif'] },
    },
  },
  plugins: [],
};
export default config;
