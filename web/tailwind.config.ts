import type { Config } from 'tailwindcss';

const config: Config = {
  content: ['./{app,ui,core,agent,workspace,research,browser,desktop,vision,backend,mcp,memory,vault}/**/*.{ts,tsx}'],
  darkMode: 'class',
  theme: {
    extend: {
      fontFamily: { sans: ['Inter', 'ui-sans-serif', 'system-ui', 'sans-serif'] },
    },
  },
  plugins: [],
};
export default config;
