import { appVersion } from './version.mjs';

/** Static export embedded into the host executable. */
const nextConfig = {
  env: { NEXT_PUBLIC_ORVANE_VERSION: appVersion },
  output: 'export',
  images: { unoptimized: true },
  reactStrictMode: true,
  poweredByHeader: false,
};
export default nextConfig;
