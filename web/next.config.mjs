import { appVersion } from './version.mjs';

/** Static export embedded into the host executable. */
const nextConfig = {
  env: { NEXT_PUBLIC_ORVANE_VERSION: appVersion },
  output: 'export',
  images: { unoptimized: true },
  reactStrictMode: true,
  poweredByHeader: false,
  webpack(config) {
    // "file?inline" imports a file as a data URL inside the chunk that imports
    // it (the PDF export's fonts), as the test runner does.
    // (Next gives the asset generator a file name, which "asset/inline" refuses.)
    config.module.rules.push({ resourceQuery: /inline/, type: 'asset', parser: { dataUrlCondition: () => true } });
    return config;
  },
};
export default nextConfig;
