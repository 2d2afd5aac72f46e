import type { Metadata } from 'next';
import '@fontsource/inter/400.css';
import '@fontsource/inter/500.css';
import '@fontsource/inter/600.css';
import './globals.css';
import { NotificationHost } from '@/ui/shell/notifications';
import { PageReloadNotice } from '@/ui/shell/PageReloadNotice';
import { THEME_HEAD_SCRIPT } from '@/ui/shell/themeScript';
import { UpdateNotifier } from '@/ui/shell/UpdateNotifier';

export const metadata: Metadata = {
  title: 'Orvane Bot - Desktop AI Agent',
  description: 'Control your computer with natural language',
};

export default function RootLayout({ children }: { children: React.ReactNode }) {
  return (
    // The head script sets the theme before the first paint, which React did not render.
    <html lang="en" suppressHydrationWarning>
      <head>
        <script dangerouslySetInnerHTML={{ __html: THEME_HEAD_SCRIPT }} />
      </head>
      <body className="antialiased">
        {children}
        <UpdateNotifier />
        {/* On every screen, the login gate included: a reload can land there. */}
        <PageReloadNotice />
        <NotificationHost />
      </body>
    </html>
  );
}
